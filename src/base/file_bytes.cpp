#include "base/file_bytes.hpp"

#include <cstdio>

namespace {

// Closes the file when the read ends, however it ends.
class OpenFile {
public:
    explicit OpenFile(const char* path) noexcept : handle(std::fopen(path, "rb")) {}
    ~OpenFile() {
        if (handle != nullptr) {
            std::fclose(handle);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    std::FILE* get() const noexcept { return handle; }

private:
    std::FILE* handle;
};

}  // namespace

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
