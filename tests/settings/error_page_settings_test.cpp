// FORMLETTER_ERROR_PAGE as the policy keeps it: a path, with nothing asked of its file until
// an error is shown, held even when another setting is invalid, so that such an error too
// shows in the site's page.
#include "settings/error_page_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "settings/policy.hpp"
#include "support/setting_lookup.hpp"

TEST(ErrorPageSetting, ThePathIsKeptAsSetAndItsFileIsNotLookedAt) {
    const struct {
        const char* what;
        Settings settings;
        std::string kept;
        bool valid;
    } cases[] = {
        {"absent: the program's page", {}, "", true},
        {"empty: the program's page", {{"FORMLETTER_ERROR_PAGE", ""}}, "", true},
        {"a file that is not there: looked for only when an error is shown",
         {{"FORMLETTER_ERROR_PAGE", "/no/such/folder/error.html"}},
         "/no/such/folder/error.html",
         true},
        {"a relative path, as every file setting takes one",
         {{"FORMLETTER_ERROR_PAGE", "pages/error.html"}},
         "pages/error.html",
         true},
        {"another setting invalid: the page still holds, to show that error",
         {{"FORMLETTER_ERROR_PAGE", "/srv/error.html"}, {"FORMLETTER_MAX_BODY", "8X"}},
         "/srv/error.html",
         false},
        {"the path itself invalid: the program's page",
         {{"FORMLETTER_ERROR_PAGE", "/srv/"}},
         "",
         false},
        {"a name that is no setting comes first: the program's page",
         {{"FORMLETTER_ERROR_PAGE", "/srv/error.html"}, {"FORMLETTER_ERROR_PAGES", "x"}},
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OperatorPolicy policy(lookUpIn(c.settings), settingNamesIn(c.settings));
        EXPECT_EQ(policy.errorPage(), c.kept);
        if (c.valid) {
            EXPECT_NO_THROW(policy.checkSettings());
        } else {
            EXPECT_ANY_THROW(policy.checkSettings());
        }
    }
}
