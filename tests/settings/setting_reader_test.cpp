// Every kind of operator setting, read the one way: what each kind takes, and for each bad
// value the page text and the log line that names the setting and why. The relay's own
// settings and the files they name are in relay_settings_test.cpp.
#include "settings/setting_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/errors.hpp"
#include "base/failure_log.hpp"
#include "settings/policy.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"
#include "support/setting_lookup.hpp"

namespace {

// The page says only that the operator's settings are wrong; the setting's name and value are left
// to the log.
const std::string operatorSettings = cgiError("The operator settings are not valid.");
// An operator's bad sender is the operator's fault, never shown as the visitor's own address.
const std::string invalidSender = operatorSettings;

// A default Refusal means that nothing was raised. Its failure is then internal as well, so a test
// must go by the empty page to tell that the settings were taken.
struct Refusal {
    std::string page;
    std::string logLine;
    Failure failure = Failure::internal;
};

// What the request's first step raises for these settings; an empty page when nothing.
Refusal refusalOf(const Settings& settings) {
    // Built outside the try on purpose of the check: a policy can be made from bad settings
    // without raising, and only checkSettings() is expected to refuse them.
    const OperatorPolicy policy(lookUpIn(settings));
    try {
        policy.checkSettings();
    } catch (const Exception& error) {
        return {error.getMessage(), logLineFor(error), error.failure()};
    }
    return {};
}

// Only one setting is given at a time, so the name in the log line can't come from another one.
TEST(SettingReader, EveryBadValueIsASettingsErrorWhoseLogLineNamesTheSettingAndWhy) {
    struct Case {
        const char* setting;
        std::string value;
        std::string page;
        std::string reason;
    };
    const std::string flagWords = " is not 1, yes, true, on, 0, no, false or off";
    const std::string sizeWords = " is not a number of bytes, with or without K, M or G";
    // Nothing is trimmed or guessed: " 1", "100 " and "+5" are refused as they stand. A size takes
    // a single unit letter, so "8M" would do but "8MB" doesn't, and a count takes none, so "1K" is
    // refused for FORMLETTER_MAX_FIELDS. The log shows a control byte as a space: the CR at the
    // end of the error page's path becomes one, and a CR LF inside a value becomes two, which
    // keeps the entry on one line.
    const Case cases[] = {
        {"FORMLETTER_LOG", "enabled", operatorSettings, "\"enabled\"" + flagWords},
        {"FORMLETTER_LOG", " 1", operatorSettings, "\" 1\"" + flagWords},
        {"FORMLETTER_LOG", "11", operatorSettings, "\"11\"" + flagWords},
        {"FORMLETTER_LOG", "y", operatorSettings, "\"y\"" + flagWords},
        {"FORMLETTER_MAX_BODY", "8X", operatorSettings, "\"8X\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "M", operatorSettings, "\"M\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "8MB", operatorSettings, "\"8MB\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "8 M", operatorSettings, "\"8 M\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", " 100", operatorSettings, "\" 100\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "100 ", operatorSettings, "\"100 \"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "-1", operatorSettings, "\"-1\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "+5", operatorSettings, "\"+5\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "0x10", operatorSettings, "\"0x10\"" + sizeWords},
        {"FORMLETTER_MAX_BODY", "1.5M", operatorSettings, "\"1.5M\"" + sizeWords},
        {"FORMLETTER_MAX_FIELDS", "1K", operatorSettings, "\"1K\" is not a whole number"},
        {"FORMLETTER_MAX_FIELDS", "-1", operatorSettings, "\"-1\" is not a whole number"},
        {"FORMLETTER_MAX_FIELDS", "ten", operatorSettings, "\"ten\" is not a whole number"},
        {"FORMLETTER_SENDER", "Forms <forms@example.org>", invalidSender,
         "\"Forms <forms@example.org>\" is not one bare address"},
        {"FORMLETTER_SENDER", "forms@example.org, eve@evil.test", invalidSender,
         "\"forms@example.org, eve@evil.test\" is not one bare address"},
        {"FORMLETTER_SENDER", "forms", invalidSender, "\"forms\" is not one bare address"},
        {"FORMLETTER_HELO", "forms example", operatorSettings,
         "\"forms example\" is not a host name"},
        {"FORMLETTER_HELO", "forms.example.org\r\nMAIL FROM:<eve@evil.test>", operatorSettings,
         "\"forms.example.org  MAIL FROM:<eve@evil.test>\" is not a host name"},
        {"FORMLETTER_HELO", "[127.0.0.1]", operatorSettings, "\"[127.0.0.1]\" is not a host name"},
        {"FORMLETTER_SENDER", "forms@example.org\r\nBcc: eve@evil.test", invalidSender,
         // The log writer makes the line break two spaces.
         "\"forms@example.org  Bcc: eve@evil.test\" is not one bare address"},
        {"FORMLETTER_ERROR_PAGE", "/srv/www/error.html\r", operatorSettings,
         "\"/srv/www/error.html \" holds a control byte"},
        {"FORMLETTER_ERROR_PAGE", "/srv/www/", operatorSettings,
         "\"/srv/www/\" names a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
        const Refusal refusal = refusalOf({{c.setting, c.value}});
        EXPECT_EQ(refusal.page, c.page);
        // Compares the whole line, so the reason has to quote the value and the page text has to
        // be the same as on the page.
        EXPECT_EQ(refusal.logLine,
                  "formletter: " + c.page + " (" + c.setting + ": " + c.reason + ")\n");
        EXPECT_EQ(refusal.failure, Failure::internal);
    }
}

TEST(SettingReader, EachGroupsErrorShowsThePageTextOfItsGroup) {
    struct Case {
        const char* setting;
        const char* value;
        std::string page;
    };
    // One bad setting for each group. Relay and attachment settings have page texts of their own,
    // while sender and log share the general one.
    const Case groups[] = {
        {"FORMLETTER_RELAY_TLS", "sometimes", smtpError("The relay settings are not valid.")},
        {"FORMLETTER_SENDER", "forms", operatorSettings},
        {"FORMLETTER_MAX_FILES", "five", cgiError("The attachment settings are not valid.")},
        {"FORMLETTER_LOG", "maybe", operatorSettings},
    };
    for (const Case& c : groups) {
        SCOPED_TRACE(c.setting);
        Settings settings = {{c.setting, c.value}};
        // A relay setting is tried together with a valid relay, so that its own value is what gets
        // refused.
        if (std::string_view(c.setting).starts_with("FORMLETTER_RELAY_")) {
            settings["FORMLETTER_RELAY"] = "mail.example.org";
        }
        const Refusal refusal = refusalOf(settings);
        EXPECT_EQ(refusal.page, c.page);
        EXPECT_EQ(refusal.failure, Failure::internal);
        EXPECT_NE(refusal.logLine.find(std::string(c.setting) + ": "), std::string::npos);
    }
}

TEST(SettingReader, AFlagTakesFourWordsForOnAndFourForOffInAnyCase) {
    // Letter case doesn't matter, and an empty value means off, the same as a flag that isn't set.
    const std::pair<const char*, bool> cases[] = {
        {"1", true},      {"yes", true},  {"true", true}, {"on", true},
        {"YES", true},    {"True", true}, {"0", false},   {"no", false},
        {"false", false}, {"off", false}, {"OFF", false}, {"", false},
    };
    for (const auto& [text, on] : cases) {
        SCOPED_TRACE(text);
        const Settings settings = {{"FORMLETTER_LOG", text}};
        const OperatorPolicy policy(lookUpIn(settings));
        // Has to hold for the next check to mean anything: logsFailures() is also true when a
        // setting is invalid, so a refused word would look like "on".
        EXPECT_EQ(refusalOf(settings).page, "");
        EXPECT_EQ(policy.logsFailures(), on);
    }
}

TEST(SettingReader, ASizeIsBytesOrBinaryKilobytesMegabytesOrGigabytes) {
    // Units are powers of 1024, so 8M is 8388608 bytes, and leading zeros don't make a number
    // octal. Too large a value becomes the largest one instead of wrapping: 17179869184G is 2^34
    // times 2^30, which is 2^64, one more than 64 bits can hold. The ULL is needed because 2G is
    // 2^31 and overflows an int. An empty value gives the default.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"007", 7},
        {"1K", 1024},
        {"1k", 1024},
        {"8M", 8 * 1024 * 1024},
        {"8m", 8 * 1024 * 1024},
        {"2G", 2ULL * 1024 * 1024 * 1024},
        {"0K", 0},
        {"99999999999999999999999", UINT64_MAX},
        {"17179869184G", UINT64_MAX},
        {"", FormLimits::DEFAULT_MAX_BODY},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        const Settings settings = {{"FORMLETTER_MAX_BODY", text}};
        EXPECT_EQ(refusalOf(settings).page, "");
        EXPECT_EQ(OperatorPolicy(lookUpIn(settings)).formLimits().maxBody, bytes);
    }
}

TEST(SettingReader, ACountIsDecimalDigitsAlone) {
    // As with sizes, a number too large for 64 bits becomes the largest one and an empty value
    // gives the default. Zero is taken as zero, not as "not set".
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"0", 0},
        {"20", 20},
        {"99999999999999999999999", UINT64_MAX},
        {"", FormLimits::DEFAULT_MAX_FIELDS},
    };
    for (const auto& [text, fields] : cases) {
        SCOPED_TRACE(text);
        const Settings settings = {{"FORMLETTER_MAX_FIELDS", text}};
        EXPECT_EQ(refusalOf(settings).page, "");
        EXPECT_EQ(OperatorPolicy(lookUpIn(settings)).formLimits().maxFields, fields);
    }
}

TEST(SettingReader, AHostNameIsLettersDigitsAndHyphensInLabels) {
    // The longest label taken. The same 63 letters pass before ".org", and with one more letter,
    // 64, the name is refused.
    const std::string label63(63, 'a');
    // An IPv4 address passes because its parts are labels made of digits. An international name
    // passes only in its XN-- form; the UTF-8 spelling is refused below.
    for (const std::string& host :
         {std::string("localhost"), std::string("mail.example.org"), std::string("127.0.0.1"),
          std::string("a-b.c"), std::string("XN--MLLER-KVA.de"), label63 + ".org"}) {
        EXPECT_TRUE(isHostName(host)) << host;
    }
    // Refused are empty labels, also the one after a final dot, hyphens at either end of a label,
    // underscores, brackets and a port. The last name has 254 letters without a dot, so it is too
    // long for a label as well.
    for (const std::string& host :
         {std::string(""), std::string("mail example.org"), std::string("mail.example.org."),
          std::string(".example.org"), std::string("a..b"), std::string("-a.b"),
          std::string("a-.b"), std::string("a_b.org"), std::string("m\xC3\xBCller.de"),
          std::string("[127.0.0.1]"), std::string("host:25"), label63 + "a.org",
          std::string(254, 'a')}) {
        EXPECT_FALSE(isHostName(host)) << host;
    }
}

// The request's first step: a form posted under wrong settings reaches no server.
TEST(SettingReader, TheFirstInvalidSettingIsTheOneNamed) {
    // Three of the four values are wrong and only the relay's host is valid. The one reported is
    // the body limit, so the later ones stay unnamed until it is put right.
    const Refusal refusal = refusalOf({{"FORMLETTER_MAX_BODY", "big"},
                                       {"FORMLETTER_MAX_FIELDS", "many"},
                                       {"FORMLETTER_RELAY_TLS", "off"},
                                       {"FORMLETTER_RELAY", "mail.example.org"}});
    EXPECT_NE(refusal.logLine.find("FORMLETTER_MAX_BODY:"), std::string::npos);
    const OperatorPolicy policy(lookUpIn({{"FORMLETTER_MAX_BODY", "big"}}));
    // Only the log can say which setting is wrong, so it is written without FORMLETTER_LOG.
    EXPECT_TRUE(policy.logsFailures());
    // Asking for the relay or the sender raises too, though neither of their settings is wrong,
    // and the text is that of the group with the bad value. So no caller gets a relay or a sender
    // out of a policy whose settings are invalid.
    EXPECT_EQ(raisedMessage([&] { policy.relay(); }), operatorSettings);
    EXPECT_EQ(raisedMessage([&] { policy.sender(); }), operatorSettings);
}

}  // namespace
