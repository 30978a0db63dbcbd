// The archive on a real folder: each copy whole in new/ under a Maildir name, and the sweep
// that removes only copies past their days, looking at a bounded number of names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/os.hpp"
#include "delivery/archive.hpp"
#include "support/temp_folder.hpp"

namespace {

const mail::Message message("visitor@example.net", {"owner@example.org"},
                            {"Message-ID: <1.2.3@forms.example.org>\r\n", "Subject: a\r\n"},
                            ".dot\r\nline\r\n");

ArchiveSettings archiveIn(const TempFolder& folder, std::uint64_t days = 0) {
    for (const char* part : {"tmp", "new", "cur"}) {
        std::filesystem::create_directory(folder.path / part);
    }
    return {.folder = folder.path.string(), .days = days};
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Archive, KeepsTheContentWholeInNewUnderAMaildirNameReadableByItsOwnerOnly) {
    TempFolder folder;
    ASSERT_EQ(delivery::archiveCopy(archiveIn(folder), message, 1798840000), "");
    const std::vector<std::string> names = namesIn(folder.path / "new");
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names[0].starts_with("1798840000.P")) << names[0];
    EXPECT_TRUE(names[0].ends_with(".formletter")) << names[0];
    EXPECT_TRUE(namesIn(folder.path / "tmp").empty());
    const auto path = folder.path / "new" / names[0];
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), message.content());
    EXPECT_EQ(os::fileAccessOf(path.string().c_str()), os::FileAccess::ownerOnly);
}

TEST(Archive, ACopyThatCannotBeWrittenSaysWhy) {
    TempFolder folder;
    const ArchiveSettings missing{.folder = (folder.path / "missing").string()};
    EXPECT_NE(delivery::archiveCopy(missing, message, 1).find("cannot be written"),
              std::string::npos);
}

TEST(Archive, TheSweepRemovesOnlyCopiesPastTheirDaysAndLooksAtABoundedNumber) {
    constexpr std::int64_t now = 1798840000;
    constexpr std::int64_t day = 86400;
    TempFolder folder;
    const ArchiveSettings archive = archiveIn(folder, 2);
    std::ofstream(folder.path / "cur" / (std::to_string(now - 3 * day) + ".P1R0.x:2,S"));
    std::ofstream(folder.path / "new" / (std::to_string(now - 2 * day - 1) + ".P1R0.x"));
    std::ofstream(folder.path / "new" / (std::to_string(now - 2 * day + 1) + ".P1R0.x"));
    std::ofstream(folder.path / "new" / "not-a-copy");
    // Kept for good without days.
    EXPECT_EQ(delivery::sweepArchive(archiveIn(folder, 0), now, 100), 0U);
    EXPECT_EQ(delivery::sweepArchive(archive, now, 0), 0U);
    EXPECT_EQ(delivery::sweepArchive(archive, now, 100), 2U);
    EXPECT_EQ(
        namesIn(folder.path / "new"),
        (std::vector<std::string>{std::to_string(now - 2 * day + 1) + ".P1R0.x", "not-a-copy"}));
    EXPECT_TRUE(namesIn(folder.path / "cur").empty());
}
