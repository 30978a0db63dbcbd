// The settings as the program reads them from its own environment: text in UTF-8 on every
// system, a domain beyond ASCII included, and a value that is no text an invalid setting.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/os.hpp"
#include "settings/setting_reader.hpp"
#include "support/process_environment.hpp"

namespace {

constexpr const char* SENDER = "FORMLETTER_SENDER";

// The sender as the settings give it, or the log detail of the settings error raised.
std::string senderRead() {
    try {
        return SettingReader(environmentSettings()).address(SENDER);
    } catch (const SettingsException& error) {
        return std::string("refused: ") + error.logDetail();
    }
}

}  // namespace

TEST(EnvironmentSettings, AreUtf8TextAndAValueThatIsNoTextIsRefused) {
    const struct {
        const char* what;
        std::optional<std::u16string> units;  // none: not set
        bool heldAsBytes;   // whether an environment of bytes (POSIX) can hold it too
        const char* value;  // as os::environmentText gives it; null: not set
        bool valid;
        std::string sender;
    } cases[] = {
        {"not set", std::nullopt, true, nullptr, true, ""},
        {"empty", u"", true, "", true, ""},
        {"ASCII", u"forms@example.org", true, "forms@example.org", true, "forms@example.org"},
        {"a domain beyond ASCII", u"forms@m\u00fcller.de", true, "forms@m\xc3\xbcller.de", true,
         "forms@m\xc3\xbcller.de"},
        {"a letter beyond the first plane", u"forms@\U0001D49C.example", true,
         "forms@\xf0\x9d\x92\x9c.example", true, "forms@\xf0\x9d\x92\x9c.example"},
        {"a lone surrogate", u"forms@m\xd800ller.de", false, "forms@m\xef\xbf\xbdller.de", false,
         "refused: FORMLETTER_SENDER: the value is no UTF-16 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ClearedAtEnd cleared(SENDER);
        if (c.units && !setEnvironmentUnits(SENDER, *c.units)) {
            EXPECT_FALSE(c.heldAsBytes || environmentHoldsUtf16);
            continue;
        }
        const os::EnvironmentText read = os::environmentText(SENDER);
        EXPECT_EQ(read.value == nullptr ? "(not set)" : std::string(read.value),
                  c.value == nullptr ? "(not set)" : c.value);
        EXPECT_EQ(read.valid, c.valid);
        EXPECT_EQ(senderRead(), c.sender);
    }
}

// A value read again after a change is the new one, and what was given out before stays good.
TEST(EnvironmentSettings, AValueGivenOutStaysAsItWasWhenTheVariableChanges) {
    const ClearedAtEnd cleared(SENDER);
    ASSERT_TRUE(setEnvironmentUnits(SENDER, u"ann@example.org"));
    const std::string first = os::environmentText(SENDER).value;
    const char* kept = os::environmentText(SENDER).value;
    ASSERT_TRUE(setEnvironmentUnits(SENDER, u"bob@example.org"));
    EXPECT_STREQ(os::environmentText(SENDER).value, "bob@example.org");
    EXPECT_EQ(std::string(kept), first);
}
