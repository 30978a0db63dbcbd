// Files for the tests that need a real FILE*: reading in chunks, flushing, failing writes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// An empty file with a name of its own, removed again at the end of the test. The name is
// random because several builds may run the same test at once.
class NamedTempFile {
public:
    NamedTempFile() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("formletter-test-" + std::to_string(random()) + std::to_string(random()));
        std::ofstream create(path, std::ios::binary);
    }
    ~NamedTempFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    NamedTempFile(const NamedTempFile&) = delete;
    NamedTempFile& operator=(const NamedTempFile&) = delete;

    std::string name() const { return path.string(); }

    // Everything in the file now, read through a stream of its own.
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path;
};

// A file that holds `bytes`, open for reading and writing from its start. It is not
// std::tmpfile(): the Windows C library makes those under names of its own that parallel test
// processes share, so one test read another's bytes. The files are removed when the test
// program ends, after the handles are closed.
inline FileHandle fileHolding(std::string_view bytes) {
    static std::vector<std::unique_ptr<NamedTempFile>> held;
    held.push_back(std::make_unique<NamedTempFile>());
    FileHandle file(std::fopen(held.back()->name().c_str(), "w+b"), std::fclose);
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file.get());
        std::rewind(file.get());
    }
    return file;
}
