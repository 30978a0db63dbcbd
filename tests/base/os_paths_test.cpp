// The system's file calls take the program's paths as UTF-8 and give names back in UTF-8, on
// every system: each name below is checked on the disk through the test's own view of it
// (std::filesystem from UTF-8), not through the calls under test, which would agree with
// themselves about a name the local code page had garbled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_bytes.hpp"
#include "base/os.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A UTF-8 name as a path of the test's own.
fs::path onDisk(const fs::path& folder, const std::string& name) {
    return folder / fs::path(std::u8string(name.begin(), name.end()));
}

// A path of the test's own as the program's UTF-8 text.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The folder's entries, sorted.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_TRUE(os::forEachEntry(
        folder.c_str(),
        [](const char* name, void* context) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(name);
            return true;
        },
        &names));
    return sorted(names);
}

// Names beyond ASCII: one of the Windows code page 1252's letters, one outside it, one that
// it holds in one byte and UTF-8 in three, and one that UTF-16 writes as a surrogate pair.
const std::string names[] = {"caf\xc3\xa9", "\xd0\xb6urnal", "\xe2\x82\xac-rates",
                             "box-\xf0\x9f\x93\xae"};

}  // namespace

TEST(OsPaths, FoldersAndFilesBeyondAsciiKeepTheirNamesThroughEveryFileCall) {
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const TempFolder base;
        const std::string folder = utf8(onDisk(base.path, name));
        ASSERT_TRUE(os::makeFolder(folder.c_str()));
        EXPECT_TRUE(fs::is_directory(onDisk(base.path, name)));
        EXPECT_EQ(os::fileAccessOf(folder.c_str()), os::FileAccess::folder);

        const std::string file = folder + "/" + name + ".txt";
        ASSERT_TRUE(os::writeNewFileDurably(file.c_str(), "bytes"));
        EXPECT_TRUE(fs::is_regular_file(onDisk(onDisk(base.path, name), name + ".txt")));
        EXPECT_EQ(entriesOf(folder), std::vector<std::string>{name + ".txt"});
        EXPECT_NE(os::fileAccessOf(file.c_str()), os::FileAccess::missing);

        std::uint64_t size = 0;
        EXPECT_TRUE(os::fileSize(file.c_str(), size));
        EXPECT_EQ(size, 5u);
        std::int64_t seconds = 0;
        EXPECT_TRUE(os::modifiedAt(file.c_str(), seconds));
        std::string text;
        EXPECT_EQ(os::readSmallFile(file.c_str(), 100, text), os::SmallFile::read);
        EXPECT_EQ(text, "bytes");
        EXPECT_TRUE(readFileBytes(file.c_str(), text));
        EXPECT_EQ(text, "bytes");

        const std::string moved = folder + "/moved-" + name;
        EXPECT_TRUE(os::renameDurably(file.c_str(), moved.c_str()));
        EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"moved-" + name});

        const std::string locked = folder + "/" + name + ".lock";
        EXPECT_EQ(os::updateLockedFile(
                      locked.c_str(), 100,
                      [](std::string& held, void*) {
                          held = "counted";
                          return os::LockedChange::replace;
                      },
                      nullptr),
                  os::LockedUpdate::done);
        EXPECT_EQ(os::readSmallFile(locked.c_str(), 100, text), os::SmallFile::read);
        EXPECT_EQ(text, "counted");

        const std::string made = folder + "/new-" + name;
        EXPECT_EQ(os::createNewFile(made.c_str()), os::NewFile::created);
        EXPECT_EQ(os::createNewFile(made.c_str()), os::NewFile::existed);
        EXPECT_EQ(entriesOf(folder), sorted({name + ".lock", "moved-" + name, "new-" + name}));
        for (const std::string& gone : {moved, locked, made}) {
            EXPECT_TRUE(os::removeFile(gone.c_str()));
        }
        EXPECT_TRUE(fs::is_empty(onDisk(base.path, name)));
    }
}

// A folder's size is no file's: the spool counts only its files' bytes.
TEST(OsPaths, AFolderOrAMissingFileHasNoSize) {
    const TempFolder base;
    std::uint64_t size = 7;
    EXPECT_FALSE(os::fileSize(utf8(base.path).c_str(), size));
    EXPECT_FALSE(os::fileSize(utf8(base.path / "missing").c_str(), size));
    EXPECT_EQ(size, 7u);
}
