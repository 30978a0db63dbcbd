// The spool's settings: the defaults, the folders made, and each value that is refused loudly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/errors.hpp"
#include "settings/setting_reader.hpp"
#include "settings/spool_settings.hpp"
#include "support/setting_lookup.hpp"
#include "support/temp_folder.hpp"

TEST(SpoolSettings, NoneUnlessSetAndThenTheDefaultsWithItsFourFoldersMade) {
    const Settings none;
    // An absent setting gives an empty optional and no exception, so a spool that is not
    // configured stays distinct from one configured wrongly, which throws in the test below.
    EXPECT_FALSE(spoolFromSettings(SettingReader(lookUpIn(none))).has_value());
    TempFolder folder;
    const Settings set = {{"FORMLETTER_SPOOL", folder.path.string()}};
    const std::optional<SpoolSettings> spool = spoolFromSettings(SettingReader(lookUpIn(set)));
    // This is fatal on failure, because the lines below dereference the optional.
    ASSERT_TRUE(spool.has_value());
    EXPECT_EQ(spool->folder, folder.path.string());
    EXPECT_EQ(spool->maxMessages, 1000U);
    EXPECT_EQ(spool->days, 5U);
    for (const char* part : {"tmp", "new", "cur", "failed"}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder.path / part)) << part;
    }
    // Reading the settings must leave nothing behind in tmp. is_empty throws when the folder does
    // not exist, so a missing tmp fails here as well.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path / "tmp"));
}

TEST(SpoolSettings, EachInvalidValueNamesItsSettingAndWhy) {
    TempFolder folder;
    const std::string path = folder.path.string();
    const struct {
        Settings settings;
        std::string detail;
    } cases[] = {
        {{{"FORMLETTER_SPOOL", path + "/missing"}},
         "FORMLETTER_SPOOL: \"" + path + "/missing\" is not a folder"},
        {{{"FORMLETTER_SPOOL", path}, {"FORMLETTER_SPOOL_MAX", "many"}},
         "FORMLETTER_SPOOL_MAX: \"many\" is not a whole"},
        {{{"FORMLETTER_SPOOL", path}, {"FORMLETTER_SPOOL_MAX", "0"}},
         "FORMLETTER_SPOOL_MAX: \"0\" is not a count of 1 or more"},
        {{{"FORMLETTER_SPOOL", path}, {"FORMLETTER_SPOOL_DAYS", "-1"}},
         "FORMLETTER_SPOOL_DAYS: \"-1\" is not a whole"},
    };
    // A call that returns normally reaches ADD_FAILURE, which is not fatal, so the remaining cases
    // still run and the trace tells which one was taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        try {
            spoolFromSettings(SettingReader(lookUpIn(c.settings)));
            ADD_FAILURE() << "taken";
        } catch (const Exception& error) {
            // Only the start of the detail is compared, so a case may stop early: "is not a whole"
            // matches whatever words the reader puts after it.
            EXPECT_EQ(std::string(error.logDetail()).substr(0, c.detail.size()), c.detail);
            EXPECT_EQ(error.failure(), Failure::internal);
        }
    }
}
