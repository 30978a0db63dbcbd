/*
 * Reads a file in chunks; fread gives 0 at the end and on failure alike, so ferror decides the
 * result.
 */
#include "base/file_bytes.hpp"

bool readFileBytes(const char* path, std::string& bytes) {
    bytes.clear();
    const OpenFile file(path);
    if (file.get() == nullptr) {
        return false;
    }
    char chunk[16384];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        bytes.append(chunk, got);
    }
    return std::ferror(file.get()) == 0;
}
