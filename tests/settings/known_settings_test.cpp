// The one list of setting names: every name a settings group declares is in it, so that no
// setting the program reads is refused as unknown; a name that is not in it is refused, with
// the nearest known name when it looks like a typo of one.
#include "settings/known_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/failure_log.hpp"
#include "settings/policy.hpp"
#include "support/error_texts.hpp"
#include "support/setting_lookup.hpp"

namespace {

bool isKnown(const std::string& name) {
    const auto known = knownSettings();
    return std::any_of(known.begin(), known.end(),
                       [&name](const char* setting) { return name == setting; });
}

// The log line that the request's first step gives for these settings, all of them present
// in the environment; empty when the settings are valid.
std::string logLineOf(const Settings& settings) {
    const OperatorPolicy policy(lookUpIn(settings), settingNamesIn(settings));
    try {
        policy.checkSettings();
    } catch (const Exception& error) {
        return logLineFor(error);
    }
    return "";
}

}  // namespace

// Read from the headers themselves, so that a setting added to a group and not to the list
// fails here rather than in an operator's configuration.
TEST(KnownSettings, EveryNameThatASettingsHeaderDeclaresIsKnown) {
    const std::filesystem::path headers = FORMLETTER_SETTINGS_HEADERS;
    if (!std::filesystem::is_directory(headers)) {
        GTEST_SKIP() << "the sources are not reachable from here: " << headers;
    }
    const std::regex declaration(
        R"re(inline\s+constexpr\s+const\s+char\s*\*\s*(\w+_SETTING)\s*=\s*"([^"]*)")re");
    std::set<std::string> declared;
    for (const auto& entry : std::filesystem::directory_iterator(headers)) {
        if (entry.path().extension() != ".hpp") {
            continue;
        }
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator match(source.begin(), source.end(), declaration), end;
             match != end; ++match) {
            SCOPED_TRACE(entry.path().filename().string() + ": " + (*match)[1].str());
            EXPECT_TRUE(isKnown((*match)[2].str())) << (*match)[2].str() << " is not listed";
            declared.insert((*match)[2].str());
        }
    }
    // The groups of today declare 31; fewer means the search above has lost its way.
    EXPECT_GE(declared.size(), 31u);
}

TEST(KnownSettings, EveryKnownNameIsASettingsNameAndListedOnce) {
    std::set<std::string> seen;
    for (const char* name : knownSettings()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::string(name).starts_with(SETTING_PREFIX));
        EXPECT_GT(std::string(name).size(), SETTING_PREFIX.size());
        EXPECT_TRUE(seen.insert(name).second);
    }
}

TEST(KnownSettings, TheNearestNameIsOfferedOnlyForWhatLooksLikeATypo) {
    const std::pair<const char*, const char*> cases[] = {
        {"FORMLETTER_RECIPENTS", "FORMLETTER_RECIPIENTS"},    // a letter left out
        {"FORMLETTER_RECIPIENTSS", "FORMLETTER_RECIPIENTS"},  // one too many
        {"FORMLETTER_RELAY_TSL", "FORMLETTER_RELAY_TLS"},     // two swapped
        {"FORMLETTER_MAXBODY", "FORMLETTER_MAX_BODY"},
        {"FORMLETTER_POW_SPEND", "FORMLETTER_POW_SPENT"},
        {"FORMLETTER_log", "FORMLETTER_LOG"},   // letter case is no step
        {"FORMLETTER_LOGS", "FORMLETTER_LOG"},  // one step in four
        {"FORMLETTER_CAPTCHA_SITE_KEY", "FORMLETTER_CAPTCHA_SITEKEY"},
        {"FORMLETTER_CAPTCHA_SECRET", nullptr},  // five steps in fourteen
        {"FORMLETTER_LO", nullptr},              // one step in two
        {"FORMLETTER_COLOUR", nullptr},
        {"FORMLETTER_X", nullptr},
        {"FORMLETTER_", nullptr},
    };
    for (const auto& [name, nearest] : cases) {
        SCOPED_TRACE(name);
        const char* found = nearestKnownSetting(name);
        EXPECT_STREQ(found != nullptr ? found : "(none)", nearest != nullptr ? nearest : "(none)");
    }
}

TEST(KnownSettings, AnUnknownNameIsTheFirstInvalidSettingAndItsLineNamesTheNearest) {
    const std::string page = cgiError("The operator settings are not valid.");
    const auto line = [&page](const std::string& detail) {
        return "formletter: " + page + " (" + detail + ")\n";
    };
    const std::pair<Settings, std::string> cases[] = {
        {{{"FORMLETTER_RECIPENTS", "to@example.org"}},
         line("FORMLETTER_RECIPENTS is not a setting; did you mean FORMLETTER_RECIPIENTS?")},
        {{{"FORMLETTER_RECIPENTS", ""}},
         line("FORMLETTER_RECIPENTS is not a setting; did you mean FORMLETTER_RECIPIENTS?")},
        {{{"FORMLETTER_COLOUR", "blue"}, {"FORMLETTER_LOG", "1"}},
         line("FORMLETTER_COLOUR is not a setting")},
        // Before a wrong value of a known setting, which a typo may well have caused.
        {{{"FORMLETTER_LOG", "enabled"}, {"FORMLETTER_SENDR", "site@example.org"}},
         line("FORMLETTER_SENDR is not a setting; did you mean FORMLETTER_SENDER?")},
        {{{"FORMLETTER_RECIPIENTS", "to@example.org"}, {"FORMLETTER_LOG", "1"}}, ""},
        // Only names of the settings' own prefix are held to the list.
        {{{"FORMLETTERS_LOG", "1"}, {"HTTP_FORMLETTER_X", "1"}}, ""},
        {{}, ""},
    };
    for (const auto& [settings, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(logLineOf(settings), expected);
    }
    // Every known name, each set to nothing, is taken.
    Settings everyName;
    for (const char* name : knownSettings()) {
        everyName[name] = "";
    }
    EXPECT_EQ(logLineOf(everyName), "");
}
