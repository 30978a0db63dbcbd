// The operator's copies: which addresses each setting gives, in which form, and each address
// that is refused as a settings error naming its setting.
#include "settings/copy_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/failure_log.hpp"
#include "settings/policy.hpp"
#include "settings/setting_reader.hpp"
#include "support/error_texts.hpp"
#include "support/setting_lookup.hpp"

namespace {

using Addresses = std::vector<std::string>;

}  // namespace

// Runs the same settings through the parser and through the whole policy, which must agree. Order
// matters, as the lists are compared element by element.
TEST(CopySettings, EachSettingGivesItsAddressesInOrderInTheirEnvelopeForm) {
    // Commas, spaces and tabs separate addresses, and a run of them counts as one: " , \t," gives
    // an empty list, not empty addresses. In the last row the domain with u-umlaut comes out as
    // "xn--mller-kva.de".
    const struct {
        const char* what;
        Settings settings;
        Addresses cc;
        Addresses bcc;
    } cases[] = {
        {"neither set", {}, {}, {}},
        {"both empty", {{"FORMLETTER_CC", ""}, {"FORMLETTER_BCC", ""}}, {}, {}},
        {"only separators", {{"FORMLETTER_CC", " , \t,"}}, {}, {}},
        {"one of each",
         {{"FORMLETTER_CC", "owner@example.org"}, {"FORMLETTER_BCC", "audit@example.org"}},
         {"owner@example.org"},
         {"audit@example.org"}},
        {"spaces and commas between them, kept in order",
         {{"FORMLETTER_CC", "b@example.org, a@example.org,c@example.org  d@example.org"}},
         {"b@example.org", "a@example.org", "c@example.org", "d@example.org"},
         {}},
        {"a domain beyond ASCII as its A-label",
         {{"FORMLETTER_BCC", "ann@m\xc3\xbcller.de"}},
         {},
         {"ann@xn--mller-kva.de"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CopySettings copies = copiesFromSettings(SettingReader(lookUpIn(c.settings)));
        EXPECT_EQ(copies.cc, c.cc);
        EXPECT_EQ(copies.bcc, c.bcc);
        const OperatorPolicy policy(lookUpIn(c.settings), settingNamesIn(c.settings));
        EXPECT_EQ(policy.copies().cc, c.cc);
        EXPECT_EQ(policy.copies().bcc, c.bcc);
    }
}

TEST(CopySettings, AnAddressThatFailsTheCheckIsASettingsErrorNamingItsSetting) {
    const struct {
        const char* setting;
        const char* value;
        const char* entry;
    } cases[] = {
        {"FORMLETTER_CC", "owner@example", "owner@example"},
        {"FORMLETTER_CC", "owner@example.org, Ann <ann@example.org>", "Ann"},
        {"FORMLETTER_CC", "owner@example.org;eve@evil.test", "owner@example.org;eve@evil.test"},
        {"FORMLETTER_BCC", "audit", "audit"},
        {"FORMLETTER_BCC", "audit@example.org <x@evil.test>", "<x@evil.test>"},
        {"FORMLETTER_BCC", "j\xc3\xb6rg@example.org", "j\xc3\xb6rg@example.org"},
        {"FORMLETTER_BCC", "audit@example.org\r\nBcc: eve@evil.test", "Bcc:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
        const Settings settings = {{c.setting, c.value}};
        // Built outside the try block: an invalid address must not throw here, but wait until the
        // settings are checked.
        const OperatorPolicy policy(lookUpIn(settings), settingNamesIn(settings));
        try {
            policy.checkSettings();
            ADD_FAILURE() << "taken";
        } catch (const Exception& error) {
            // The page's message is general and carries neither the setting nor the address; those
            // appear in the log line alone, in brackets after the same text.
            const std::string page = cgiError("The operator settings are not valid.");
            EXPECT_EQ(error.getMessage(), page);
            EXPECT_EQ(error.failure(), Failure::internal);
            EXPECT_EQ(logLineFor(error), "formletter: " + page + " (" + c.setting + ": \"" +
                                             c.entry + "\" is not one bare address)\n");
        }
    }
}
