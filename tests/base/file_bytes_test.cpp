#include "base/file_bytes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.hpp"

namespace {

std::string written(const TempFolder& folder, const std::string& bytes) {
    const std::string path = (folder.path / "file").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

// Every byte comes back as it was written: NULs, CR LF, a last line without its line feed,
// and a file longer than one read of the C library's.
TEST(FileBytes, ReadsEveryByteOfTheFileWhole) {
    std::string large;
    for (int i = 0; i < 70000; ++i) {
        large += static_cast<char>(i % 251);
    }
    const std::string cases[] = {"", "NAME=value\r\nOTHER=1", std::string("a\0b\n", 4), large};
    for (const std::string& bytes : cases) {
        const TempFolder folder;
        std::string read = "left over";
        EXPECT_TRUE(readFileBytes(written(folder, bytes).c_str(), read));
        EXPECT_EQ(read, bytes);
    }
}

TEST(FileBytes, AFileThatCannotBeOpenedIsFalseAndEmpty) {
    const TempFolder folder;
    std::string read = "left over";
    EXPECT_FALSE(readFileBytes((folder.path / "missing").string().c_str(), read));
    EXPECT_EQ(read, "");
}
