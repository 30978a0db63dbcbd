// Files read with the C library's stdio. The program reads its few files (a stored message, a
// settings file, a secret) this way rather than through std::ifstream, whose streams bring
// the C++ run-time's locale machinery into the program: its vtables are data that the loader
// relocates at every start, a few pages that each submission would fault in.
#pragma once

#include <cstdio>
#include <string>

#include "base/os.hpp"

// A file opened for reading in binary mode (os::openForReading: `path` in UTF-8), closed when
// this ends. get() is null when the file could not be opened (errno says why). Raises nothing.
class OpenFile {
public:
    explicit OpenFile(const char* path) noexcept : handle(os::openForReading(path)) {}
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

// Reads the file at `path` whole into `bytes` (replacing what it held). False when the file
// cannot be opened or a read fails; `bytes` then holds what was read before the failure.
// Raises nothing but std::bad_alloc.
bool readFileBytes(const char* path, std::string& bytes);
