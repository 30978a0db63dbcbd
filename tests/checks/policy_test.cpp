/*
 * Pins down how the operator's settings decide which servers, recipients, senders, redirect
 * targets, attachments, limits and request times a form may have. The list matchers come first,
 * called directly on tables of list, value and answer. After them come whole policies, each built
 * from a small map of settings through lookUpIn. A policy reads its settings while it is
 * constructed, so a test fills the map first and makes the policy second. Checks report by raising
 * an Exception: refusalOf and raisedMessage turn that into a text to compare, and tests that care
 * about the log catch the exception themselves to read its failure class and log detail.
 */
#include "settings/policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "checks/allowlists.hpp"
#include "checks/traps.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"
#include "support/setting_lookup.hpp"

namespace {

// One row of a matcher's table: the raw text of a setting, the value a form would send, and
// whether the list must take it. The texts are C strings, so a row cannot hold a value with a zero
// byte inside.
struct MatchCase {
    const char* list;
    const char* value;
    bool listed;
};

// Holds `isListed` (one of the policy's matchers) to each case's answer.
template <typename IsListed, std::size_t N>
void expectEachListed(IsListed isListed, const MatchCase (&cases)[N]) {
    // The array is taken by reference so that N is deduced and the loop covers the whole table.
    // The matcher is a template parameter, so the name of a function can be passed as it stands.
    for (const MatchCase& c : cases) {
        // The assertion sits on the same line for each row, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(std::string(c.list) + " | " + c.value);
        // The list goes first and the value second. Both are plain texts, so swapped arguments
        // would still compile and merely change the answers. EXPECT rather than ASSERT lets the
        // later rows run after a failure.
        EXPECT_EQ(isListed(c.list, c.value), c.listed);
    }
}

TEST(Policy, ServerMatchesOnlyWholeHostNamesIgnoringLetterCase) {
    const MatchCase cases[] = {
        {"mail.example.org", "mail.example.org", true},
        {"mail.example.org", "MAIL.Example.ORG", true},
        {"MAIL.EXAMPLE.ORG", "mail.example.org", true},
        {"a.test, mail.example.org", "mail.example.org", true},
        {"a.test,mail.example.org", "mail.example.org", true},
        {"  a.test \t mail.example.org ,", "mail.example.org", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"a.test, [2001:db8::1]", "[2001:db8::1]", true},
        {"[2001:DB8::1]", "[2001:db8::1]", true},
        // Near misses: nothing is normalised, nothing is a suffix or prefix match.
        {"mail.example.org", "mail.example.org.", false},
        {"mail.example.org.", "mail.example.org", false},
        {"mail.example.org", "mail.example.org.evil.test", false},
        {"mail.example.org", "evil-mail.example.org", false},
        {"example.org", "mail.example.org", false},
        {"mail.example.org", "mail.example", false},
        {"mail.example.org", " mail.example.org", false},
        {"mail.example.org", "mail.example.org a.test", false},
        {"127.0.0.1", "127.1", false},
        {"127.0.0.1", "127.0.0.10", false},
        {"[2001:db8::1]", "[2001:db8:0::1]", false},
        {"[2001:db8::1]", "2001:db8::1", false},
        {"mail.example.org", "", false},
        {" , ", "", false},
        {", ,", "mail.example.org", false},
    };
    // The matcher is tested without the rule that an unset list leaves the choice to the form;
    // that rule shows only on a whole policy, further down.
    expectEachListed(policy::hostIsListed, cases);
}

TEST(Policy, RecipientMatchesWholeAddressesWithTheDomainIgnoringLetterCase) {
    const MatchCase cases[] = {
        {"to@example.org", "to@example.org", true},
        {"to@example.org", "to@EXAMPLE.org", true},
        {"to@EXAMPLE.ORG", "to@example.org", true},
        {"a@a.test to@example.org", "to@example.org", true},
        // The local part is compared exactly.
        {"to@example.org", "To@example.org", false},
        {"to@example.org", "xto@example.org", false},
        {"to@example.org", "o@example.org", false},
        // The domain is whole: no suffix, prefix or subdomain tricks.
        {"to@example.org", "to@example.org.evil.test", false},
        {"to@example.org", "to@sub.example.org", false},
        {"to@example.org", "to@example.org.", false},
        {"to@example.org", "to@example.org@evil.test", false},
        {"to@example.org", "to@evil.test@example.org", false},
        // A value with spaces is a different value.
        {"to@example.org", " to@example.org", false},
        {"to@example.org", "to@example.org ", false},
        {"to@example.org", "to@example.org, evil@evil.test", false},
        {"to@example.org", "toexample.org", false},
        {"to@example.org", "", false},
        // An entry without a domain, or without an '@', allows nothing.
        {"to@", "to@", false},
        {"example.org", "to@example.org", false},
        {"example.org", "example.org", false},
    };
    // In the rows for "to@" and for "example.org" the value equals the entry and is still refused,
    // so a shortcut that compared the whole texts first would break this test.
    expectEachListed(policy::recipientIsListed, cases);
}

// The first rows fix what '*' may stand for: one or more letters, digits and the marks '.', '+',
// '_', '-' and '='. Whoever lets the matcher take another mark should add it there, and a mark
// that mail servers route by, such as '%' or '!', has to stay refused, because the domain in the
// address would then no longer say where the mail ends up.
TEST(Policy, RecipientWildcardTakesOnePlainLocalPartOfExactlyThatDomain) {
    // The literal with "\x7f" is written in two pieces because a hex escape swallows each hex
    // digit that follows it: "\x7fb" would be read as one escape, not as a control byte and a 'b'.
    const MatchCase cases[] = {
        {"*@example.org", "anyone@example.org", true},
        {"*@example.org", "first.last+tag@Example.Org", true},
        {"*@example.org", "a_b-c=d@example.org", true},
        {"*@example.org", "AZaz09@example.org", true},
        {"*@example.org", "x@example.org", true},
        {"a@a.test,*@example.org", "x@example.org", true},
        {"*@example.org", "x@example.org.evil.test", false},
        {"*@example.org", "x@sub.example.org", false},
        {"*@example.org", "x@evilexample.org", false},
        {"*@example.org", "x@example.org.", false},
        {"*@example.org", "@example.org", false},
        // Routes that the domain's own mail server rewrites into a relay elsewhere.
        {"*@example.org", "eve%evil.test@example.org", false},
        {"*@example.org", "evil.test!eve@example.org", false},
        {"*@example.org", "@evil.test:eve@example.org", false},
        {"*@example.org", "eve@evil.test@example.org", false},
        {"*@example.org", "\"eve@evil.test\"@example.org", false},
        {"*@example.org", "\"eve\"@example.org", false},
        {"*@example.org", "[eve]@example.org", false},
        {"*@example.org", "<eve@evil.test>@example.org", false},
        {"*@example.org", "evil@evil.test,x@example.org", false},
        {"*@example.org", "evil@evil.test>,<x@example.org", false},
        {"*@example.org", "a(b)@example.org", false},
        {"*@example.org", "a;b@example.org", false},
        {"*@example.org", "a\\b@example.org", false},
        {"*@example.org", "a:b@example.org", false},
        {"*@example.org", "a/b@example.org", false},
        {"*@example.org", "a&b@example.org", false},
        {"*@example.org", "*@example.org", false},
        // White space, control bytes and anything beyond ASCII.
        {"*@example.org", "a b@example.org", false},
        {"*@example.org", "a\tb@example.org", false},
        {"*@example.org", "a\r\nb@example.org", false},
        {"*@example.org",
         "a\x7f"
         "b@example.org",
         false},
        {"*@example.org", "j\xc3\xb6rg@example.org", false},
        {"*@example.org", "j\xf6rg@example.org", false},
        // Dots only between other characters, one at a time.
        {"*@example.org", ".eve@example.org", false},
        {"*@example.org", "eve.@example.org", false},
        {"*@example.org", "first..last@example.org", false},
        {"*@example.org", ".@example.org", false},
        // Only a lone '*' is a wildcard.
        {"x*@example.org", "xy@example.org", false},
        {"**@example.org", "x@example.org", false},
        {"*@", "x@", false},
    };
    expectEachListed(policy::recipientIsListed, cases);
}

// The rule on plain characters belongs to the wildcard alone, so an entry may itself contain '%'.
// The last row puts both kinds in one list: the exact entry fails because the local part differs,
// the wildcard fails because of the '%', and having both must not add up to a match.
TEST(Policy, AnExactRecipientEntryStillTakesItsOwnUnusualAddress) {
    // The operator wrote it whole, so it is compared whole, and only it passes.
    const MatchCase cases[] = {
        {"eve%local@example.org", "eve%local@example.org", true},
        {"eve%local@example.org", "eve%local@EXAMPLE.ORG", true},
        {"eve%local@example.org", "eve%evil.test@example.org", false},
        {"eve%local@example.org, *@example.org", "eve%evil.test@example.org", false},
    };
    expectEachListed(policy::recipientIsListed, cases);
}

TEST(Policy, RedirectMustBeginWithAPrefixByteForByte) {
    // Beginning with the entry is needed but not enough: "//evil.test/" begins with "/" and is
    // refused, because a browser takes what follows a leading double slash as a host. Further on
    // in a path the double slash means nothing special, so "/x//evil.test" is taken, and an entry
    // that itself starts with "//" takes targets on the host it names.
    const MatchCase cases[] = {
        {"/", "/thanks.html", true},
        {"/", "/", true},
        {"/forms/", "/forms/thanks.html", true},
        {"https://www.example.org/", "https://www.example.org/thanks.html", true},
        {"/a/ https://www.example.org/", "https://www.example.org/", true},
        {"/a/,https://www.example.org/", "https://www.example.org/", true},
        {"//cdn.example.org/", "//cdn.example.org/done", true},
        {"/", "/x//evil.test", true},
        {"https://www.example.org/", "HTTPS://www.example.org/", false},
        {"https://www.example.org/", "https://WWW.example.org/", false},
        {"https://www.example.org/", "https://www.example.org.evil.test/", false},
        {"https://www.example.org/", "https://www.example.org", false},
        {"https://www.example.org/", " https://www.example.org/", false},
        {"/forms/", "/forms", false},
        {"/forms/", "/Forms/thanks.html", false},
        {"/", "thanks.html", false},
        {"/", "https://evil.test/", false},
        {"/", "", false},
        // What a browser reads as another host never passes a path prefix.
        {"/", "//evil.test/", false},
        {"/", "/\\evil.test/", false},
        {"/", "\\\\evil.test/", false},
        {"/", "/\t/evil.test/", false},
    };
    expectEachListed(policy::redirectIsListed, cases);
}

// The inner text of the error a check raises, or "" when it passes.
template <typename Check>
std::string refusalOf(Check check) {
    // Only Exception is caught; anything else leaves the helper and fails the test. The text is
    // copied into the returned string before the exception object is gone. Since "" stands for a
    // pass, a check that raised an empty message would look like one.
    try {
        check();
    } catch (const Exception& error) {
        return error.getMessage();
    }
    return "";
}

TEST(Policy, AbsentOrEmptySettingsLeaveEveryValueToTheForm) {
    const Settings empty = {
        {"FORMLETTER_SMTP_HOSTS", ""}, {"FORMLETTER_RECIPIENTS", ""}, {"FORMLETTER_REDIRECTS", ""}};
    const Settings none;
    // The same answer is expected by three routes: a lookup made without arguments, a lookup into
    // a map without entries, and a map whose three keys hold empty texts. An operator who blanks a
    // setting thus gets the same as one who removes it.
    for (const OperatorPolicy& policy :
         {OperatorPolicy(SettingLookup()), OperatorPolicy(lookUpIn(none)),
          OperatorPolicy(lookUpIn(empty))}) {
        EXPECT_EQ(refusalOf([&] { checkServer(policy, "anywhere.test"); }), "");
        EXPECT_EQ(refusalOf([&] { checkRecipient(policy, "anyone@anywhere.test"); }), "");
        EXPECT_EQ(refusalOf([&] { checkRedirect(policy, "https://anywhere.test/"); }), "");
    }
}

// An unset sender means something else than an unset list: sender() gives null, and nothing is
// left to the form. A text that is set must be a whole address, so "forms" fails, and so does a
// good address with a line break after it.
TEST(Policy, TheSenderIsOffWhenAbsentOrEmptyAndCheckedLikeEveryAddress) {
    struct Case {
        std::optional<std::string> setting;
        const char* sender;  // null: no sender
        std::string raised;
    };
    const Case cases[] = {
        {std::nullopt, nullptr, nothingRaised},
        {"", nullptr, nothingRaised},
        {"forms@example.org", "forms@example.org", nothingRaised},
        {"forms@example.photography", "forms@example.photography", nothingRaised},
        // The operator's fault, never shown as if the visitor had typed a bad address.
        {"forms", nullptr, cgiError("The operator settings are not valid.")},
        {"forms@example.org\n", nullptr, cgiError("The operator settings are not valid.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(absent)"));
        Settings settings;
        // An absent setting has to be missing from the map; storing "" for it would make the first
        // row a copy of the second.
        if (c.setting) {
            settings["FORMLETTER_SENDER"] = *c.setting;
        }
        const OperatorPolicy policy(lookUpIn(settings));
        const char* sender = nullptr;
        // Starts as a class that a bad setting must not have, so the comparison below fails if the
        // inner catch did not run.
        Failure failure = Failure::badForm;
        EXPECT_EQ(raisedMessage([&] {
                      // raisedMessage hands back only a text, so the failure class is noted here
                      // on the way. The bare throw passes on the same exception for raisedMessage
                      // to catch.
                      try {
                          sender = policy.sender();
                      } catch (const Exception& error) {
                          failure = error.failure();
                          throw;
                      }
                  }),
                  c.raised);
        // EXPECT_STREQ accepts null: two null pointers count as equal, null and a text do not. In
        // a refused row the assignment is never reached, so sender keeps its null.
        EXPECT_STREQ(sender, c.sender);
        if (c.raised != nothingRaised) {
            EXPECT_EQ(failure, Failure::internal) << "the setting is the host's fault";
        }
    }
}

// The refused values carry "<b>", and the whole message is compared, so markup from a form cannot
// slip into the page unnoticed. The last two expectations show that the same policy does take
// listed values and is not simply refusing everything.
TEST(Policy, RefusalsAreCGIErrorsThatDoNotEchoTheValue) {
    const Settings settings = {{"FORMLETTER_SMTP_HOSTS", "mail.example.org"},
                               {"FORMLETTER_RECIPIENTS", "*@example.org"},
                               {"FORMLETTER_REDIRECTS", "/"}};
    const OperatorPolicy policy(lookUpIn(settings));
    EXPECT_EQ(refusalOf([&] { checkServer(policy, "<b>evil.test"); }),
              cgiError("Server not allowed."));
    EXPECT_EQ(refusalOf([&] { checkRecipient(policy, "<b>@evil.test"); }),
              cgiError("Recipient not allowed."));
    EXPECT_EQ(refusalOf([&] { checkRedirect(policy, "https://evil.test/<b>"); }),
              cgiError("Redirect target not allowed."));
    EXPECT_EQ(refusalOf([&] { checkServer(policy, "Mail.Example.Org"); }), "");
    EXPECT_EQ(refusalOf([&] { checkRecipient(policy, "x@example.org"); }), "");
}

TEST(Policy, RedirectIsCheckedAsWrittenWithoutItsLineBreaks) {
    const Settings settings = {{"FORMLETTER_REDIRECTS", "https://www.example.org/"}};
    const OperatorPolicy policy(lookUpIn(settings));
    const std::string refusal = cgiError("Redirect target not allowed.");
    // The writer joins what is on either side of CR and LF, so the check must too.
    EXPECT_EQ(refusalOf([&] { checkRedirect(policy, "https://www.exa\r\nmple.org/done"); }), "");
    EXPECT_EQ(refusalOf([&] { checkRedirect(policy, "\nhttps://www.example.org/"); }), "");
    EXPECT_EQ(refusalOf([&] { checkRedirect(policy, "https://www.example.org\r\n/"); }), "");
    EXPECT_EQ(refusalOf([&] { checkRedirect(policy, "https://www.example.org.\r\nevil.test/"); }),
              refusal);
    EXPECT_EQ(
        refusalOf([&] { checkRedirect(policy, "https://evil.test/\r\nhttps://www.example.org/"); }),
        refusal);

    const Settings paths = {{"FORMLETTER_REDIRECTS", "/"}};
    const OperatorPolicy pathPolicy(lookUpIn(paths));
    // Joined, this is "//evil.test/", another host to a browser. The breaks must therefore go
    // before the test for a leading double slash, not after it.
    EXPECT_EQ(refusalOf([&] { checkRedirect(pathPolicy, "/\r\n/evil.test/"); }), refusal);
}

// Both expectations are needed: the first shows that the old value stayed, the second that the new
// one was not picked up.
TEST(Policy, SettingsAreReadOnceWhenThePolicyIsMade) {
    Settings settings = {{"FORMLETTER_SMTP_HOSTS", "mail.example.org"}};
    const OperatorPolicy policy(lookUpIn(settings));
    settings["FORMLETTER_SMTP_HOSTS"] = "evil.test";
    EXPECT_EQ(refusalOf([&] { checkServer(policy, "mail.example.org"); }), "");
    EXPECT_NE(refusalOf([&] { checkServer(policy, "evil.test"); }), "");
}

TEST(Policy, TheLimitsLogAndTrapsAreReadWithTheRest) {
    // A null lookup has to act like a host without settings, so what is read here are the
    // defaults.
    const OperatorPolicy none(nullptr);
    EXPECT_EQ(none.formLimits().maxBody, FormLimits::DEFAULT_MAX_BODY);
    EXPECT_EQ(none.formLimits().maxFields, FormLimits::DEFAULT_MAX_FIELDS);
    EXPECT_FALSE(none.logsFailures());
    EXPECT_FALSE(isTrapField(none, "website"));

    // The trap names are split like the other lists: "website,fax  url" gives three names, and the
    // double space gives no empty one.
    const Settings settings = {{"FORMLETTER_MAX_BODY", "1024"},
                               {"FORMLETTER_MAX_FIELDS", "20"},
                               {"FORMLETTER_LOG", "1"},
                               {"FORMLETTER_HONEYPOT", "website,fax  url"}};
    const OperatorPolicy policy(lookUpIn(settings));
    EXPECT_EQ(policy.formLimits().maxBody, 1024u);
    EXPECT_EQ(policy.formLimits().maxFields, 20u);
    EXPECT_TRUE(policy.logsFailures());
    for (const char* trap : {"website", "fax", "url"}) {
        EXPECT_TRUE(isTrapField(policy, trap)) << trap;
    }
    // Each name is wrong in its own way: "Website" in its letter case, "web" as a mere beginning,
    // "website,fax" as an unsplit piece of the setting. The empty name would match if the double
    // space had left an empty entry.
    for (const char* other : {"Website", "web", "", "website,fax", "Message"}) {
        EXPECT_FALSE(isTrapField(policy, other)) << other;
    }
    for (const char* off : {"0", "no", "false", "off", ""}) {
        const Settings logSetting = {{"FORMLETTER_LOG", off}};
        EXPECT_FALSE(OperatorPolicy(lookUpIn(logSetting)).logsFailures()) << off;
    }
    // An invalid value is an error that must reach the log it meant to set.
    for (const char* invalid : {" 1", "11", "enabled"}) {
        // Neither " 1" nor "11" passes for "1", so the value is not trimmed and not matched by its
        // beginning. The constructor does not raise on such a value; the error waits for
        // checkSettings, and by then logsFailures() already answers true.
        const Settings logSetting = {{"FORMLETTER_LOG", invalid}};
        const OperatorPolicy invalidPolicy(lookUpIn(logSetting));
        EXPECT_TRUE(invalidPolicy.logsFailures()) << invalid;
        EXPECT_NE(refusalOf([&] { invalidPolicy.checkSettings(); }), "") << invalid;
    }
}

// A browser also sends a text field that was left blank, as "website=", so the name alone proves
// nothing and a value is required. In "fax=&fax=+" the first occurrence is empty, but the second
// holds a '+', which is a space in an encoded form, and a space counts as a value.
TEST(Policy, AFilledTrapIsAnyOccurrenceOfATrapNameWithAValue) {
    const Settings settings = {{"FORMLETTER_HONEYPOT", "website fax"}};
    const OperatorPolicy policy(lookUpIn(settings));
    const std::pair<const char*, const char*> cases[] = {
        {"Message=hi&website=&fax=", nullptr},
        {"Message=hi", nullptr},
        {"website=x", "website"},
        {"website=&fax=0", "fax"},
        {"fax=&fax=+", "fax"},
        {"Website=x&FAX=y", nullptr},
    };
    for (const auto& [body, trap] : cases) {
        SCOPED_TRACE(body);
        ArgumentList form;
        form.parse(body);
        const char* found = filledTrap(policy, form);
        // Null becomes "none" on both sides because a std::string cannot be made from a null
        // pointer. No trap in this policy has that name, so the two cannot be confused.
        EXPECT_EQ(found == nullptr ? "none" : std::string(found), trap == nullptr ? "none" : trap);
    }
}

}  // namespace

// Listing extensions is the switch: without a list maxFiles is 0, with one the unset limits become
// 5 files, 10 MiB for each and 16 MiB for the body. Five files of full size would make 50 MiB, so
// the body limit is reached first. A FORMLETTER_MAX_BODY that is set replaces the 16 MiB, even
// with as little as 4096.
TEST(Policy, AttachmentsAreOffUntilListedAndTheirLimitsFollow) {
    const OperatorPolicy none(nullptr);
    EXPECT_EQ(none.formLimits().maxFiles, 0u);
    EXPECT_EQ(none.formLimits().maxBody, FormLimits::DEFAULT_MAX_BODY);
    EXPECT_NO_THROW(none.checkSettings());

    // The map is a temporary that ends with this statement, so a policy that went back to a lookup
    // referring to it would read a dead object. The upper-case "PNG" shows that the letter case of
    // an extension does not matter.
    const OperatorPolicy on(lookUpIn({{"FORMLETTER_ATTACHMENTS", "pdf, PNG"}}));
    EXPECT_EQ(on.formLimits().maxFiles, 5u);
    EXPECT_EQ(on.formLimits().maxFileBytes, 10u * 1024 * 1024);
    EXPECT_EQ(on.formLimits().maxBody, 16u * 1024 * 1024);
    EXPECT_NO_THROW(on.checkSettings());

    const OperatorPolicy set(lookUpIn({{"FORMLETTER_ATTACHMENTS", "pdf"},
                                       {"FORMLETTER_MAX_FILE", "1000"},
                                       {"FORMLETTER_MAX_FILES", "2"},
                                       {"FORMLETTER_MAX_BODY", "4096"}}));
    EXPECT_EQ(set.formLimits().maxFiles, 2u);
    EXPECT_EQ(set.formLimits().maxFileBytes, 1000u);
    EXPECT_EQ(set.formLimits().maxBody, 4096u);

    // A plain number counts bytes, as the 1000 above does; "2M" is 2 * 1024 * 1024 = 2097152.
    const OperatorPolicy sized(
        lookUpIn({{"FORMLETTER_ATTACHMENTS", "pdf"}, {"FORMLETTER_MAX_FILE", "2M"}}));
    EXPECT_EQ(sized.formLimits().maxFileBytes, 2u * 1024 * 1024);

    // A row holds one setting, whose key names the culprit. A null detail means that just the
    // beginning of the log detail is compared, the key and a colon.
    const std::pair<Settings, const char*> wrongs[] = {
        {{{"FORMLETTER_ATTACHMENTS", "pdf doc"}},
         "FORMLETTER_ATTACHMENTS: doc is not an extension whose type is known"},
        {{{"FORMLETTER_ATTACHMENTS", "pdf,exe"}}, "FORMLETTER_ATTACHMENTS: exe is never attached"},
        // A wrong limit shows even while files are off.
        {{{"FORMLETTER_MAX_FILES", "five"}}, nullptr},
        {{{"FORMLETTER_MAX_FILE", "10X"}}, nullptr},
    };
    for (const auto& [settings, detail] : wrongs) {
        const std::string list = settings.begin()->first;
        const OperatorPolicy wrong(lookUpIn(settings));
        try {
            wrong.checkSettings();
            ADD_FAILURE() << list;
        } catch (const Exception& error) {
            // The message is the same for each wrong setting and names none of them; which one it
            // was and why goes to the log detail alone.
            EXPECT_EQ(error.getMessage(), cgiError("The attachment settings are not valid."));
            EXPECT_EQ(error.failure(), Failure::internal);
            if (detail != nullptr) {
                EXPECT_STREQ(error.logDetail(), detail);
            } else {
                // Searching backwards from position 0 can succeed only at the very front, so a
                // result of 0 means that the detail begins with, say, "FORMLETTER_MAX_FILES: ".
                EXPECT_EQ(std::string(error.logDetail()).rfind(list + ": ", 0), 0u)
                    << error.logDetail();
            }
        }
    }
}

// From two seconds up the steps end one second before the request does: 3 gives 2000 ms, 3600
// gives 3599000 ms, and the 49000 ms of an unset time belong to 50 seconds. One second less would
// leave nothing of a time of 1, so it is halved to 500 ms; at 2 both rules give 1000 ms.
TEST(Policy, TheRequestTimeIsWholeSecondsFrom1To3600AndItsStepsEndBeforeIt) {
    struct Case {
        std::optional<std::string> setting;
        long long stepsMs;   // how long after the start the steps must be over
        const char* logged;  // the log detail of the refusal; null: taken
    };
    // The refusals tell two faults apart. Twenty nines do not fit into 64 bits and are still
    // reported as out of range, so an overflow must not be mixed up with a bad character; a sign,
    // a fraction or a unit makes the text no whole number.
    const Case cases[] = {
        {std::nullopt, 49000, nullptr},
        {"", 49000, nullptr},
        {"3", 2000, nullptr},
        {"3600", 3599000, nullptr},
        // Of a time of a second or two, half is kept for the page.
        {"1", 500, nullptr},
        {"2", 1000, nullptr},
        {"0", 0, "FORMLETTER_TIMEOUT: \"0\" is not a number of seconds from 1 to 3600"},
        {"3601", 0, "FORMLETTER_TIMEOUT: \"3601\" is not a number of seconds from 1 to 3600"},
        {"99999999999999999999", 0,
         "FORMLETTER_TIMEOUT: \"99999999999999999999\" is not a number of seconds from 1 to 3600"},
        {"-5", 0, "FORMLETTER_TIMEOUT: \"-5\" is not a whole number"},
        {"1.5", 0, "FORMLETTER_TIMEOUT: \"1.5\" is not a whole number"},
        {"50s", 0, "FORMLETTER_TIMEOUT: \"50s\" is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(absent)"));
        Settings settings;
        if (c.setting) {
            settings["FORMLETTER_TIMEOUT"] = *c.setting;
        }
        const OperatorPolicy policy(lookUpIn(settings));
        if (c.logged == nullptr) {
            EXPECT_EQ(raisedMessage([&] { policy.checkSettings(); }), nothingRaised);
            // A fixed start, the clock's zero, makes the difference exact and independent of when
            // the test runs.
            const Deadline::Clock::time_point began{};
            EXPECT_EQ(policy.stepsDeadline(began).at() - began,
                      std::chrono::milliseconds(c.stepsMs));
            continue;
        }
        try {
            policy.checkSettings();
            ADD_FAILURE() << "taken";
        } catch (const Exception& error) {
            EXPECT_EQ(std::string(error.getMessage()),
                      cgiError("The operator settings are not valid."));
            EXPECT_EQ(error.failure(), Failure::internal);
            EXPECT_STREQ(error.logDetail(), c.logged);
        }
    }
}
