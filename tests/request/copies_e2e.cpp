// The operator's copies as the server and the visitor see them: the envelope gets one RCPT TO
// for each, in order, the mail shows the Cc ones and names no Bcc one, a form cannot add one,
// a refusal of any recipient is the page of a refused To, and a bad address in either
// setting is a settings error before any connection.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "delivery/spool.hpp"
#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const FormFields wholeForm = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                              {"From", "from@example.org"}, {"Subject", "Hello"},
                              {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string redirect = "Location: /thanks.html\r\n\r\n";
const Settings bothCopies = {{"FORMLETTER_CC", "owner@example.org, accounts@example.org"},
                             {"FORMLETTER_BCC", "audit@example.org"}};

// The server's answers: greeting, HELO, MAIL, a 250 for each of `recipients` RCPT TO, DATA,
// the message and QUIT; or, with `refusal`, that reply to the RCPT at `refusedAt`, then QUIT.
std::vector<std::string> answers(std::size_t recipients, std::size_t refusedAt = SIZE_MAX,
                                 const std::string& refusal = "") {
    std::vector<std::string> lines = {"220 ready\r\n", "250 hello\r\n", "250 sender ok\r\n"};
    for (std::size_t i = 0; i < recipients; ++i) {
        if (i == refusedAt) {
            lines.insert(lines.end(), {refusal, "221 bye\r\n"});
            return lines;
        }
        lines.push_back("250 recipient ok\r\n");
    }
    lines.insert(lines.end(), {"354 go ahead\r\n", "250 queued\r\n", "221 bye\r\n"});
    return lines;
}

// HELO, MAIL FROM and a RCPT TO for each recipient, in order.
std::string envelope(const std::vector<std::string>& recipients) {
    std::string wire = heloLine() + "MAIL FROM: <from@example.org>\r\n";
    for (const std::string& recipient : recipients) {
        wire += "RCPT TO: <" + recipient + ">\r\n";
    }
    return wire;
}

// The whole dialogue of the mail, with `cc` its Cc line (none when empty) and `body` its
// visitor fields.
std::string mailed(const std::vector<std::string>& recipients, const std::string& cc,
                   const std::string& body = "Message: Hi\r\n\r\n") {
    return envelope(recipients) + "DATA\r\n" + hiddenDateLine + hiddenMessageIdLine +
           "To: to@example.org\r\n" + (cc.empty() ? "" : "Cc: " + cc + "\r\n") +
           "From: from@example.org\r\nSubject: Hello\r\n\r\n" + body + "\r\n.\r\nQUIT\r\n";
}

ProgramRun runForm(const FormFields& form, Settings settings) {
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = std::move(settings);
    return runProgram(request);
}

}  // namespace

TEST(CopiesOnTheWire, EachCopyIsARecipientOfItsOwnAndOnlyCcIsShown) {
    const struct {
        const char* what;
        FormFields form;
        Settings settings;
        std::size_t recipients;
        std::string wire;
    } cases[] = {
        {"neither set: the mail of old", wholeForm, {}, 1, mailed({"to@example.org"}, "")},
        {"Cc shown after To",
         wholeForm,
         {{"FORMLETTER_CC", "owner@example.org accounts@example.org"}},
         3,
         mailed({"to@example.org", "owner@example.org", "accounts@example.org"},
                "owner@example.org, accounts@example.org")},
        {"Bcc in no header",
         wholeForm,
         {{"FORMLETTER_BCC", "audit@example.org,boss@example.org"}},
         3,
         mailed({"to@example.org", "audit@example.org", "boss@example.org"}, "")},
        {"both: To, the Cc ones, then the Bcc ones", wholeForm, bothCopies, 4,
         mailed(
             {"to@example.org", "owner@example.org", "accounts@example.org", "audit@example.org"},
             "owner@example.org, accounts@example.org")},
        {"a Cc beyond ASCII as its A-label",
         wholeForm,
         {{"FORMLETTER_CC", "ann@m\xc3\xbcller.de"}},
         2,
         mailed({"to@example.org", "ann@xn--mller-kva.de"}, "ann@xn--mller-kva.de")},
        {"a Bcc beyond ASCII as its A-label",
         wholeForm,
         {{"FORMLETTER_BCC", "ann@m\xc3\xbcller.de"}},
         2,
         mailed({"to@example.org", "ann@xn--mller-kva.de"}, "")},
        {"the form's own Cc and Bcc fields are text of the body",
         withField(withField(wholeForm, "Cc", "eve@evil.test"), "Bcc", "mallory@evil.test"),
         {},
         1,
         mailed({"to@example.org"}, "",
                "Message: Hi\r\n\r\nCc: eve@evil.test\r\n\r\nBcc: mallory@evil.test\r\n\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(PeerScript::answering(answers(c.recipients)), 25);
        const ProgramRun run = runForm(c.form, c.settings);
        expectEndedByItself(run);
        EXPECT_EQ(run.output, redirect);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), c.wire);
    }
}

// A refused copy is a refused mail, with the page of a refused To, and no DATA: no inbox,
// the To's included, gets it.
TEST(CopiesOnTheWire, ARecipientRefusedWith5xxFailsTheFormAsARefusedToDoes) {
    const std::vector<std::string> all = {"to@example.org", "owner@example.org",
                                          "accounts@example.org", "audit@example.org"};
    const std::string refusedPage = errorPage("502 Bad Gateway", waitingFor("250"));
    for (std::size_t refused = 0; refused < all.size(); ++refused) {
        SCOPED_TRACE(all[refused]);
        ScriptedPeer peer(
            PeerScript::answering(answers(all.size(), refused, "550 5.1.1 no such user\r\n")), 25);
        const ProgramRun run = runForm(wholeForm, bothCopies);
        expectEndedByItself(run);
        EXPECT_EQ(run.output, refusedPage);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(
            peer.received(),
            envelope({all.begin(), all.begin() + static_cast<long>(refused) + 1}) + "QUIT\r\n");
    }
}

// A 4xx on a copy is what a later try may pass, as on the To: with a spool the mail waits,
// for every recipient, and the visitor is answered as for a mailed form.
TEST(CopiesOnTheWire, ACopyGreylistedWith4xxIsQueuedForEveryRecipient) {
    TempFolder spool;
    ScriptedPeer peer(
        PeerScript::answering(answers(4, 3, "450 4.2.0 greylisted, try again later\r\n")), 25);
    Settings settings = bothCopies;
    settings.emplace_back("FORMLETTER_SPOOL", spool.path.string());
    const ProgramRun run = runForm(wholeForm, settings);
    expectEndedByItself(run);
    EXPECT_EQ(run.output, redirect);
    EXPECT_EQ(run.exitStatus, 0);
    const delivery::Spool kept({.folder = spool.path.string()});
    ASSERT_EQ(kept.waiting().size(), 1U);
    const delivery::SpoolRecord record =
        delivery::Spool::read(kept.waitingPath(kept.waiting().front()));
    EXPECT_EQ(record.message.recipients(),
              (std::vector<std::string>{"to@example.org", "owner@example.org",
                                        "accounts@example.org", "audit@example.org"}));
    EXPECT_EQ(record.tries, 1U);
}

TEST(CopiesOnTheWire, AnInvalidAddressInEitherSettingIsASettingsErrorBeforeAnyConnection) {
    const std::string page =
        errorPage("500 Internal Server Error", cgiError("The operator settings are not valid."));
    const struct {
        const char* setting;
        const char* value;
        const char* entry;
    } cases[] = {
        {"FORMLETTER_CC", "owner@example.org owner@example", "owner@example"},
        {"FORMLETTER_CC", "Owner <owner@example.org>", "Owner"},
        {"FORMLETTER_BCC", "audit@example.org;eve@evil.test", "audit@example.org;eve@evil.test"},
        {"FORMLETTER_BCC", "audit", "audit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        const ProgramRun run = runForm(wholeForm, {{c.setting, c.value}});
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, page);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.errorOutput,
                  "formletter: " + cgiError("The operator settings are not valid.") + " (" +
                      c.setting + ": \"" + c.entry + "\" is not one bare address)\n");
        EXPECT_FALSE(peer.wasConnected());
    }
}

// The log is the operator's: it names every recipient, the hidden ones too.
TEST(CopiesOnTheWire, TheLogLineNamesEveryRecipientInTheEnvelopesOrder) {
    ScriptedPeer peer(PeerScript::answering(answers(4)), 25);
    Settings settings = bothCopies;
    settings.emplace_back("FORMLETTER_LOG", "1");
    const ProgramRun run = runForm(wholeForm, settings);
    EXPECT_EQ(run.output, redirect);
    const std::regex variable("as <[^>]+>, \\d+ bytes");
    EXPECT_EQ(std::regex_replace(run.errorOutput, variable, "as <ID>, N bytes"),
              "formletter: Mailed to to@example.org, owner@example.org, accounts@example.org, "
              "audit@example.org as <ID>, N bytes, accepted by 127.0.0.1:25.\n");
    peer.received();
}
