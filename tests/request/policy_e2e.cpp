// The built program under the operator's settings, against the scripted server on
// 127.0.0.1:25: what a refused server, recipient or redirect target leaves unconnected or
// unsent, that near misses are refused while allowed values mail as before, and what the
// site's own sender changes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/scripted_peer.hpp"

namespace {

using Pairs = FormFields;

// Fields given here replace the same field of the usual form; a value of std::nullopt
// leaves the field out.
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A row states just what differs from a form that would be mailed. The changes are applied in
// order, each to the result of the one before; form is moved into withField() and assigned from
// its result, so it holds a usable value again before the next turn.
Pairs formWith(const Changes& changes) {
    Pairs form = {{"SMTP", "127.0.0.1"}, {"To", "to@example.org"}, {"From", "from@example.org"},
                  {"Subject", "Hello"},  {"File", "/thanks.html"}, {"Message", "Hi"}};
    for (const auto& [name, value] : changes) {
        form = withField(std::move(form), name, value);
    }
    return form;
}

// How far a request got with the server.
enum class Reached {
    nothing,   // no connection at all
    greeting,  // HELO and QUIT, no mail transaction
    mail,      // the whole mail accepted
};

// settings goes into the program's environment and form into the posted fields, which keeps the
// operator's side and the visitor's apart. reached is the furthest point expected, and it picks
// both the server's script and the check on what the server saw.
struct PolicyRow {
    const char* what;
    Pairs settings;
    Changes form;
    Reached reached;
    std::string reply;  // the exact standard output
};

// The turns follow the program's own: a greeting, 250 to its HELO, 221 to its QUIT. There is no
// answer for MAIL FROM, so this script fits a run that gives up after the greeting.
PeerScript greetingOnly() {
    PeerScript script;
    script.reply("220 ready\r\n")
        .awaitLine()
        .reply("250 hello\r\n")
        .awaitLine()
        .reply("221 bye\r\n");
    return script;
}

// The page of a refusal by a setting: every refusal here is the CGI gateway's.
std::string refusalPage(const std::string& inner) {
    return errorPage("403 Forbidden", cgiError(inner));
}

// The page of a form that lacks a field.
std::string missingFieldPage(const std::string& name) {
    return errorPage("400 Bad Request", cgiError("Argument named " + name + " doesn't exist."));
}

std::string redirectTo(const std::string& location) {
    return "Location: " + location + "\r\n\r\n";
}

const std::string thanks = redirectTo("/thanks.html");

// Runs each row with only its settings in force and checks the reply, the status and what
// the server saw. The recipient of a mailed row is checked on the wire as the form gave it.
void runRows(const std::vector<PolicyRow>& rows) {
    for (const PolicyRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Pairs form = formWith(row.form);
        // A row that expects no connection still gets the server that accepts everything, so a
        // program that connected by mistake would be served and then noticed by wasConnected().
        ScriptedPeer peer(
            row.reached == Reached::greeting ? greetingOnly() : PeerScript::acceptingEverything(),
            25);
        ProgramRequest request = ProgramRequest::posting(formBody(form));
        request.environment = row.settings;
        const ProgramRun run = runProgram(request);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, row.reply);
        // Both conditions are needed: the row without a File field has its mail accepted, yet the
        // reply is a 400 page and the status 1.
        EXPECT_EQ(run.exitStatus,
                  row.reached == Reached::mail && row.reply.starts_with("Location") ? 0 : 1);
        switch (row.reached) {
            case Reached::nothing:
                EXPECT_FALSE(peer.wasConnected());
                break;
            case Reached::greeting:
                EXPECT_EQ(peer.received(), heloLine() + "QUIT\r\n");
                break;
            case Reached::mail: {
                std::string to;
                for (const auto& [field, value] : form) {
                    if (field == "To" && to.empty()) {
                        to = value;
                    }
                }
                const std::string wire = peer.received();
                // The start and the end of the session are compared but not the headers between
                // them, which hold a date and a message ID that differ from run to run. The sender
                // is fixed, so rows run here have to leave From alone and set no
                // FORMLETTER_SENDER.
                EXPECT_TRUE(wire.starts_with(heloLine() + "MAIL FROM: <from@example.org>\r\n" +
                                             "RCPT TO: <" + to + ">\r\nDATA\r\n"))
                    << wire;
                EXPECT_TRUE(wire.ends_with("\r\n.\r\nQUIT\r\n")) << wire;
                break;
            }
        }
    }
}

const char* const serverRefused = "Server not allowed.";
const char* const recipientRefused = "Recipient not allowed.";
const char* const redirectRefused = "Redirect target not allowed.";

}  // namespace

// The name in the form is compared with the list as text, ignoring letter case and without a
// lookup: 127.1 and localhost. are refused, though they may lead to the same server as a listed
// name. An empty setting is the same as none and allows any server, while one of separators alone
// is a list with no entries and allows none. A form without SMTP gets its usual 400 page, not the
// refusal.
TEST(OperatorPolicy, ARefusedServerIsNeverConnectedTo) {
    const char* const hosts = "FORMLETTER_SMTP_HOSTS";
    runRows({
        {"no setting", {}, {}, Reached::mail, thanks},
        {"an empty setting", {{hosts, ""}}, {}, Reached::mail, thanks},
        {"listed", {{hosts, "127.0.0.1"}}, {}, Reached::mail, thanks},
        {"listed among others",
         {{hosts, "mail.example.org, 127.0.0.1"}},
         {},
         Reached::mail,
         thanks},
        {"listed in another letter case",
         {{hosts, "LocalHost"}},
         {{"SMTP", "localHOST"}},
         Reached::mail,
         thanks},
        {"not listed",
         {{hosts, "mail.example.org"}},
         {},
         Reached::nothing,
         refusalPage(serverRefused)},
        {"the same server under another spelling",
         {{hosts, "127.0.0.1"}},
         {{"SMTP", "127.1"}},
         Reached::nothing,
         refusalPage(serverRefused)},
        {"a trailing dot",
         {{hosts, "localhost"}},
         {{"SMTP", "localhost."}},
         Reached::nothing,
         refusalPage(serverRefused)},
        {"a listed name as a prefix",
         {{hosts, "localhost"}},
         {{"SMTP", "localhost.evil.test"}},
         Reached::nothing,
         refusalPage(serverRefused)},
        {"a setting of separators only allows nothing",
         {{hosts, " , "}},
         {},
         Reached::nothing,
         refusalPage(serverRefused)},
        {"a missing SMTP field is still reported as missing",
         {{hosts, "127.0.0.1"}},
         {{"SMTP", std::nullopt}},
         Reached::nothing,
         missingFieldPage("SMTP")},
    });
}

TEST(OperatorPolicy, ARefusedRecipientIsNeverConnectedFor) {
    const char* const recipients = "FORMLETTER_RECIPIENTS";
    runRows({
        {"no setting", {}, {{"To", "anyone@anywhere.net"}}, Reached::mail, thanks},
        {"listed", {{recipients, "to@example.org"}}, {}, Reached::mail, thanks},
        {"the domain in another letter case",
         {{recipients, "to@example.org"}},
         {{"To", "to@EXAMPLE.org"}},
         Reached::mail,
         thanks},
        {"any address of a listed domain",
         {{recipients, "a@a.test *@example.org"}},
         {{"To", "sales@Example.ORG"}},
         Reached::mail,
         thanks},
        {"not listed",
         {{recipients, "to@example.org"}},
         {{"To", "evil@evil.net"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"the listed domain followed by another",
         {{recipients, "to@example.org"}},
         {{"To", "to@example.org.evil.com"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"the local part in another letter case",
         {{recipients, "to@example.org"}},
         {{"To", "To@example.org"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"a listed address with a space",
         {{recipients, "to@example.org"}},
         {{"To", "to@example.org "}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"a wildcard does not cover subdomains",
         {{recipients, "*@example.org"}},
         {{"To", "to@mail.example.org"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"a wildcard does not take a second address",
         {{recipients, "*@example.org"}},
         {{"To", "evil@evil.net,to@example.org"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"a wildcard does not take the percent hack",
         {{recipients, "*@example.org"}},
         {{"To", "eve%evil.test@example.org"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"a wildcard does not take a bang path",
         {{recipients, "*@example.org"}},
         {{"To", "evil.test!eve@example.org"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"a wildcard does not take a source route",
         {{recipients, "*@example.org"}},
         {{"To", "@evil.test:eve@example.org"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        {"a missing To is still reported as missing",
         {{recipients, "to@example.org"}},
         {{"To", std::nullopt}},
         Reached::nothing,
         missingFieldPage("To")},
    });
}

// Entries are prefixes, and a target is judged once its line breaks are dropped, in the form in
// which it would be sent. So /\r\n/evil.test/ becomes //evil.test/ and is refused: it begins with
// the listed / but a browser reads what follows // as a host. A check of the raw field would miss
// this, as the two slashes are not yet side by side there.
TEST(OperatorPolicy, ARefusedRedirectTargetIsNeverConnectedFor) {
    const char* const redirects = "FORMLETTER_REDIRECTS";
    const char* const site = "https://www.example.org/";
    runRows({
        {"no setting",
         {},
         {{"File", "https://anywhere.test/"}},
         Reached::mail,
         redirectTo("https://anywhere.test/")},
        {"under a listed path", {{redirects, "/"}}, {}, Reached::mail, thanks},
        {"under a listed site",
         {{redirects, std::string("/forms/ ") + site}},
         {{"File", "https://www.example.org/done"}},
         Reached::mail,
         redirectTo("https://www.example.org/done")},
        {"a listed site once its line breaks are dropped",
         {{redirects, site}},
         {{"File", "https://www.exa\r\nmple.org/done"}},
         Reached::mail,
         redirectTo("https://www.example.org/done")},
        {"another site",
         {{redirects, std::string("/ ") + site}},
         {{"File", "https://evil.test/"}},
         Reached::nothing,
         refusalPage(redirectRefused)},
        {"the listed site followed by another name",
         {{redirects, site}},
         {{"File", "https://www.example.org.evil.test/"}},
         Reached::nothing,
         refusalPage(redirectRefused)},
        {"another host behind a path prefix",
         {{redirects, "/"}},
         {{"File", "//evil.test/"}},
         Reached::nothing,
         refusalPage(redirectRefused)},
        {"another host once the line breaks are dropped",
         {{redirects, "/"}},
         {{"File", "/\r\n/evil.test/"}},
         Reached::nothing,
         refusalPage(redirectRefused)},
        // Nothing can be redirected to, so the mail goes and the missing field is reported
        // after it, as without a setting.
        {"a missing File is still reported after the mail",
         {{redirects, "/"}},
         {{"File", std::nullopt}},
         Reached::mail,
         missingFieldPage("File")},
    });
}

TEST(OperatorPolicy, TheFirstFaultInStepOrderIsReportedWithAllSettingsInForce) {
    const Pairs all = {{"FORMLETTER_SMTP_HOSTS", "127.0.0.1"},
                       {"FORMLETTER_RECIPIENTS", "*@example.org"},
                       {"FORMLETTER_REDIRECTS", "/"}};
    runRows({
        {"everything allowed", all, {}, Reached::mail, thanks},
        {"a refused server before a refused recipient",
         all,
         {{"SMTP", "localhost"}, {"To", "evil@evil.net"}},
         Reached::nothing,
         refusalPage(serverRefused)},
        {"a refused recipient before a refused redirect",
         all,
         {{"To", "evil@evil.net"}, {"File", "https://evil.test/"}},
         Reached::nothing,
         refusalPage(recipientRefused)},
        // The operator's lists are held against the form before any connection, so a refused
        // redirect comes before a fault that only the mail steps find.
        {"a refused redirect before a missing Subject",
         all,
         {{"Subject", std::nullopt}, {"File", "https://evil.test/"}},
         Reached::nothing,
         refusalPage(redirectRefused)},
    });
}

// With the site's own sender, the envelope and From name the site, and Reply-To the visitor,
// whose address is still required and checked. Without it, nothing changes.
TEST(OperatorPolicy, TheSiteSenderTakesEnvelopeAndFromAndTheVisitorGetsReplyTo) {
    const char* const sender = "FORMLETTER_SENDER";
    const std::string badRequest = "400 Bad Request";
    // Builds the whole session as the server should receive it, with fixed texts in place of the
    // Date and Message-ID lines. fromLines holds whole header lines with their CRLF: From alone,
    // or From and Reply-To when the site's sender is in force. The recipient, Subject and Message
    // are the usual form's, so the mailed rows must not change them.
    auto mailFrom = [](const std::string& envelope, const std::string& fromLines) {
        return heloLine() + "MAIL FROM: <" + envelope + ">\r\nRCPT TO: <to@example.org>\r\n" +
               "DATA\r\n" + hiddenDateLine + hiddenMessageIdLine + "To: to@example.org\r\n" +
               fromLines + "Subject: Hello\r\n\r\nMessage: Hi\r\n\r\n\r\n.\r\nQUIT\r\n";
    };
    // The two rows with a bad or missing From expect HELO and then QUIT: the visitor's address is
    // checked after the greeting, even though the envelope would not use it. An invalid
    // FORMLETTER_SENDER is found earlier, so that row has no wire at all and its page is a 500
    // rather than a 400.
    const struct {
        const char* what;
        Pairs settings;
        Changes form;
        std::string reply;
        std::optional<std::string> wire;  // absent: never connected
    } rows[] = {
        {"set, with a FromName",
         {{sender, "forms@example.org"}},
         {{"FromName", "Ann"}},
         thanks,
         mailFrom("forms@example.org",
                  "From: \"Ann\" <forms@example.org>\r\nReply-To: from@example.org\r\n")},
        {"set, without a FromName",
         {{sender, "forms@example.org"}},
         {},
         thanks,
         mailFrom("forms@example.org",
                  "From: forms@example.org\r\nReply-To: from@example.org\r\n")},
        {"empty: as without it",
         {{sender, ""}},
         {{"FromName", "Ann"}},
         thanks,
         mailFrom("from@example.org", "From: \"Ann\" <from@example.org>\r\n")},
        {"absent", {}, {}, thanks, mailFrom("from@example.org", "From: from@example.org\r\n")},
        {"set, the form's From invalid",
         {{sender, "forms@example.org"}},
         {{"From", "nobody"}},
         errorPage(badRequest, smtpError("Invalid address.")),
         heloLine() + "QUIT\r\n"},
        {"set, the form without From",
         {{sender, "forms@example.org"}},
         {{"From", std::nullopt}},
         errorPage(badRequest, cgiError("Argument named From doesn't exist.")),
         heloLine() + "QUIT\r\n"},
        {"invalid: refused before any connection, as the operator's fault",
         {{sender, "forms"}},
         {},
         errorPage("500 Internal Server Error", cgiError("The operator settings are not valid.")),
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The expected reply picks the script: for thanks the server accepts a whole mail,
        // otherwise it answers just HELO and QUIT. In the row with the invalid setting it merely
        // has to be there, so that a connection would be noticed.
        ScriptedPeer peer(row.reply == thanks ? PeerScript::acceptingEverything() : greetingOnly(),
                          25);
        ProgramRequest request = ProgramRequest::posting(formBody(formWith(row.form)));
        request.environment = row.settings;
        const ProgramRun run = runProgram(request);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, row.reply);
        EXPECT_EQ(run.exitStatus, row.reply == thanks ? 0 : 1);
        // An absent wire is not the same as an empty one: it demands that no connection was made
        // at all. Otherwise the session is compared in full, once the parts that change with each
        // run are hidden in what was received.
        if (row.wire) {
            EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), *row.wire);
        } else {
            EXPECT_FALSE(peer.wasConnected());
        }
    }
}
