// The built program against the scripted server on 127.0.0.1:25: for each way a request can
// fail, what the server saw, the exact reply the web server got, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

// A complete form that succeeds as it stands. Rows remove or replace single fields, so each
// failure has one cause, apart from the row that breaks two on purpose to show which is reported
// first.
const FormFields wholeForm = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                              {"From", "from@example.org"}, {"Subject", "Hello"},
                              {"File", "/thanks.html"},     {"Message", "Hi"}};

// The whole output of a successful run. It is also the start of the output when only the goodbye
// fails, since the redirect has been written by then.
const std::string redirect = "Location: /thanks.html\r\n\r\n";

// What the client says, piece by piece, with the Date line's value hidden.
enum class Said { helo, mail, rcpt, data, message, quit };

// Joins the pieces in the order given, so a row states how far the dialogue got. An empty list
// gives an empty string: the client connected but said nothing, as after a refused greeting.
std::string wireOf(const std::vector<Said>& pieces) {
    std::string wire;
    for (const Said piece : pieces) {
        switch (piece) {
            case Said::helo:
                wire += heloLine();
                break;
            case Said::mail:
                wire += "MAIL FROM: <from@example.org>\r\n";
                break;
            case Said::rcpt:
                wire += "RCPT TO: <to@example.org>\r\n";
                break;
            case Said::data:
                wire += "DATA\r\n";
                break;
            case Said::message:
                // The header lines, an empty line, the body and the closing dot count as one piece
                // because the server answers them once, after the dot.
                wire += hiddenDateLine + hiddenMessageIdLine +
                        "To: to@example.org\r\nFrom: from@example.org\r\n"
                        "Subject: Hello\r\n\r\nMessage: Hi\r\n\r\n\r\n.\r\n";
                break;
            case Said::quit:
                wire += "QUIT\r\n";
                break;
        }
    }
    return wire;
}

// A mail that goes through from HELO to QUIT. Rows that fail after the message was sent expect it
// as well, since the session still says goodbye.
const std::vector<Said> wholeDialogue = {Said::helo, Said::mail,    Said::rcpt,
                                         Said::data, Said::message, Said::quit};

// The server's answers in turn, each one reply line without its CR LF; an empty one hangs up
// (PeerScript::answering gives the order).
PeerScript answering(const std::vector<std::string>& lines) {
    std::vector<std::string> answers;
    for (const std::string& line : lines) {
        // The empty string is free to mean a hang-up because a reply line has at least its code.
        // With refusingAt(3, "", {}) the greeting, HELO and MAIL are answered, and the connection
        // drops at RCPT.
        answers.push_back(line.empty() ? PeerScript::hangUpAnswer : line + "\r\n");
    }
    return PeerScript::answering(answers);
}

// The position is the step: 0 is the greeting, 1 HELO, 2 MAIL, 3 RCPT, 4 DATA, 5 the message and 6
// QUIT. refusingAt counts on this order.
const std::vector<std::string> acceptingAll = {"220 ready",        "250 hello",    "250 sender ok",
                                               "250 recipient ok", "354 go ahead", "250 queued",
                                               "221 bye"};

// acceptingAll up to the answer at `index`, which is replaced, then the given later answers.
std::vector<std::string> refusingAt(std::size_t index, const std::string& answer,
                                    std::vector<std::string> later = {"221 bye"}) {
    // Takes the first `index` answers, so `index` must not pass the size of acceptingAll. For 3
    // these are the greeting and the answers to HELO and MAIL, and the replacement then answers
    // RCPT.
    std::vector<std::string> answers(acceptingAll.begin(),
                                     acceptingAll.begin() + static_cast<long>(index));
    answers.push_back(answer);
    // After a refusal the client's next command is normally QUIT, hence the default "221 bye".
    // Rows pass an empty list where no QUIT follows or where the replaced answer is itself the one
    // to QUIT.
    answers.insert(answers.end(), later.begin(), later.end());
    return answers;
}

// With nobody, no peer is made for the row, so the connection to port 25 is refused.
enum class Listener { scripted, nobody };

// One request and all that must follow from it. The members with defaults come last, so a row
// spells them out only where it departs from a plain connection without settings.
struct FailureRow {
    const char* failure;
    std::optional<FormFields> form;  // absent: a request without CONTENT_LENGTH
    std::vector<std::string> answers;
    // Compared only when `connects` is true; the rows without a connection leave it empty.
    std::vector<Said> seen;
    std::string reply;
    int exitStatus;
    // False demands that the peer was never connected to, which is stricter than having received
    // nothing.
    bool connects = true;
    Listener listener = Listener::scripted;
    std::vector<std::pair<std::string, std::string>> settings = {};
};

// Without a form the request still carries a body, so the failure comes from the missing length
// and not from missing input.
ProgramRun runForm(const std::optional<FormFields>& form, std::vector<std::string> arguments = {},
                   std::vector<std::pair<std::string, std::string>> settings = {}) {
    ProgramRequest request;
    if (form) {
        request = ProgramRequest::posting(formBody(*form));
    } else {
        request.body = formBody(wholeForm);
    }
    request.arguments = std::move(arguments);
    request.environment = std::move(settings);
    return runProgram(request);
}

// HELO, MAIL, RCPT and the message all wait for 250, so their refusals give the same page. Only
// the dialogue the peer saw tells these rows apart.
const std::string refused250 = waitingFor("250");

// The status tells whose failure it was: 400 for a faulty form, 403 for something the settings
// leave out, 413 for a form past the size limit, and 502 for a mail server that cannot be reached
// or refuses.
const std::string badRequest = "400 Bad Request";
const std::string forbidden = "403 Forbidden";
const std::string tooLarge = "413 Content Too Large";
const std::string badGateway = "502 Bad Gateway";

// Runs the row's request with `settings`: what the server saw, the reply, the exit status.
void expectTheRow(const FailureRow& row,
                  const std::vector<std::pair<std::string, std::string>>& settings,
                  const std::string& reply) {
    std::unique_ptr<ScriptedPeer> peer;
    if (row.listener == Listener::scripted) {
        peer = std::make_unique<ScriptedPeer>(answering(row.answers), 25);
    }
    const ProgramRun run = runForm(row.form, {}, settings);
    expectEndedByItself(run);
    EXPECT_EQ(run.output, reply);
    EXPECT_EQ(run.exitStatus, row.exitStatus);
    if (!peer) {
        return;
    }
    if (row.connects) {
        EXPECT_EQ(withDateAndMessageIdHidden(peer->received()), wireOf(row.seen));
    } else {
        EXPECT_FALSE(peer->wasConnected());
    }
}

// A site's own error page (FORMLETTER_ERROR_PAGE), its stylesheet linked, the text twice.
const std::string sitePage =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<title>Not sent: {{message}}</title>\n"
    "<link rel=\"stylesheet\" href=\"/site.css\">\n</head>\n"
    "<body>\n<p class=\"error\">{{message}}</p>\n</body>\n</html>\n";

}  // namespace

// Each row's page carries the status line of its kind of failure; a page after a written
// redirect carries none. Each row runs twice: as it is, and with the site's own page set,
// which every error with a status is shown in, and which leaves a success, or a page after the
// redirect, as it was. The reply time-out (504) waits out the program's full limit, so it
// has a test of its own beside the fault matrix (fault_matrix_e2e.cpp); the host's own fault
// (500) is the last test below.
TEST(FailureTable, EachFailureGivesItsPageAfterExactlyTheDialogueBeforeIt) {
    using S = Said;
    const std::string refused220 = waitingFor("220");
    const std::string refused354 = waitingFor("354");
    const std::string refused221 = waitingFor("221");
    const std::string missing = cgiError("Argument named ");
    const std::vector<std::string> quitOnly = refusingAt(2, "221 bye", {});
    const std::optional<FormFields> noLength;
    // clang-format off
    const FailureRow rows[] = {
        {"no CONTENT_LENGTH", noLength, acceptingAll, {},
         errorPage(badRequest, cgiError("CONTENT_LENGTH is zero.")), 1, false},
        {"no SMTP field", withField(wholeForm, "SMTP", {}), acceptingAll, {},
         errorPage(badRequest, missing + "SMTP doesn't exist."), 1, false},
        {"a server name that does not resolve", withField(wholeForm, "SMTP", "no-such-host.invalid"),
         acceptingAll, {}, errorPage(badGateway, socketError("Getting server address.")), 1, false},
        {"nobody listening", wholeForm, {}, {},
         errorPage(badGateway, socketError("Connecting to just created socket.")), 1, false, Listener::nobody},
        {"the greeting refused: no HELO, no QUIT", wholeForm, {"421 busy"}, {},
         errorPage(badGateway, refused220), 1},
        {"a hang-up instead of the greeting", wholeForm, {""}, {}, errorPage(badGateway, refused220), 1},
        {"HELO refused: no QUIT", wholeForm, refusingAt(1, "501 who are you", {}), {S::helo},
         errorPage(badGateway, refused250), 1},
        {"no To: HELO, then only QUIT", withField(wholeForm, "To", {}), quitOnly,
         {S::helo, S::quit}, errorPage(badRequest, missing + "To doesn't exist."), 1},
        {"no From", withField(wholeForm, "From", {}), quitOnly,
         {S::helo, S::quit}, errorPage(badRequest, missing + "From doesn't exist."), 1},
        {"no Subject: no command of the transaction", withField(wholeForm, "Subject", {}), quitOnly,
         {S::helo, S::quit}, errorPage(badRequest, missing + "Subject doesn't exist."), 1},
        {"an invalid To", withField(wholeForm, "To", "to@example"), quitOnly,
         {S::helo, S::quit}, errorPage(badRequest, smtpError("Invalid address.")), 1},
        {"an invalid From", withField(wholeForm, "From", "f@example"), quitOnly,
         {S::helo, S::quit}, errorPage(badRequest, smtpError("Invalid address.")), 1},
        {"an invalid To beside a missing From: To comes first",
         withField(withField(wholeForm, "To", "nobody"), "From", {}), quitOnly,
         {S::helo, S::quit}, errorPage(badRequest, smtpError("Invalid address.")), 1},
        {"the sender refused", wholeForm, refusingAt(2, "550 not you"),
         {S::helo, S::mail, S::quit}, errorPage(badGateway, refused250), 1},
        {"the recipient refused: no DATA", wholeForm, refusingAt(3, "550 no such user"),
         {S::helo, S::mail, S::rcpt, S::quit}, errorPage(badGateway, refused250), 1},
        {"DATA refused: no header line", wholeForm, refusingAt(4, "250 but no"),
         {S::helo, S::mail, S::rcpt, S::data, S::quit}, errorPage(badGateway, refused354), 1},
        {"the message refused", wholeForm, refusingAt(5, "554 spam"),
         wholeDialogue, errorPage(badGateway, refused250), 1},
        {"a hang-up in the middle of the transaction", wholeForm, refusingAt(3, "", {}),
         {S::helo, S::mail, S::rcpt}, errorPage(badGateway, refused250), 1},
        {"a refusal, then a failed goodbye: the refusal reaches the page", wholeForm,
         refusingAt(3, "550 no such user", {"500 what"}),
         {S::helo, S::mail, S::rcpt, S::quit}, errorPage(badGateway, refused250), 1},
        {"no File, after the mail was accepted", withField(wholeForm, "File", {}), acceptingAll,
         wholeDialogue, errorPage(badRequest, missing + "File doesn't exist."), 1},
        {"the goodbye refused at the normal end: the redirect, then the page", wholeForm,
         refusingAt(6, "500 what", {}), wholeDialogue, redirect + pageAfterRedirect(refused221), 1},
        {"no ToName and no FromName: no failure", wholeForm, acceptingAll,
         wholeDialogue, redirect, 0},
        {"a server the settings leave out: no connection", wholeForm, acceptingAll, {},
         errorPage(forbidden, cgiError("Server not allowed.")), 1, false, Listener::scripted,
         {{"FORMLETTER_SMTP_HOSTS", "mail.example.org"}}},
        {"a recipient the settings leave out: no connection", wholeForm, acceptingAll, {},
         errorPage(forbidden, cgiError("Recipient not allowed.")), 1, false, Listener::scripted,
         {{"FORMLETTER_RECIPIENTS", "*@example.net"}}},
        {"a redirect target the settings leave out: no connection", wholeForm, acceptingAll, {},
         errorPage(forbidden, cgiError("Redirect target not allowed.")), 1, false,
         Listener::scripted, {{"FORMLETTER_REDIRECTS", "/forms/"}}},
        {"a form past the size limit: no connection", wholeForm, acceptingAll, {},
         errorPage(tooLarge, cgiError("The form is too large.")), 1, false, Listener::scripted,
         {{"FORMLETTER_MAX_BODY", "50"}}},
        {"a missing File beside a settings' redirect list is still a bad form",
         withField(wholeForm, "File", {}), acceptingAll, wholeDialogue,
         errorPage(badRequest, missing + "File doesn't exist."), 1, true, Listener::scripted,
         {{"FORMLETTER_REDIRECTS", "/forms/"}}},
    };
    // clang-format on
    const TempFolder site;
    const std::filesystem::path sitePagePath = site.path / "error.html";
    std::ofstream(sitePagePath, std::ios::binary) << sitePage;
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.failure);
        expectTheRow(row, row.settings, row.reply);
        // The same failure in the site's own page: the same dialogue, status and exit status.
        SCOPED_TRACE("in the site's page");
        std::vector<std::pair<std::string, std::string>> withPage = row.settings;
        withPage.emplace_back("FORMLETTER_ERROR_PAGE", sitePagePath.string());
        expectTheRow(row, withPage, inOperatorsPage(row.reply, sitePage));
    }
}

TEST(FailureTable, AWebServerThatHangsUpEarlyNeitherKillsTheProgramNorStopsTheMail) {
    ScriptedPeer peer(answering(acceptingAll), 25);
    ProgramRequest request = ProgramRequest::posting(formBody(wholeForm));
    // With its reader gone, a write to the output would by default raise SIGPIPE and end the
    // program. The output is not compared here, as nobody is left to read it.
    request.closeOutputEarly = true;
    const ProgramRun run = runProgram(request);
    expectEndedByItself(run);
    EXPECT_EQ(run.exitStatus, 0);
    // The dialogue must run to its end, QUIT included, despite the lost output.
    EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), wireOf(wholeDialogue));
}

TEST(FailureTable, CommandLineArgumentsChangeNothing) {
    // The second list would change the server and the recipient if arguments were read as fields,
    // and the last holds one empty argument. Each list needs at least one entry, because the trace
    // below shows its first.
    const std::vector<std::string> argumentLists[] = {
        {"--help"},
        {"-v", "SMTP=10.0.0.1", "To=other@example.org"},
        {""},
    };
    for (const auto& arguments : argumentLists) {
        SCOPED_TRACE(arguments.front());
        ScriptedPeer peer(answering(acceptingAll), 25);
        const ProgramRun run = runForm(wholeForm, arguments);
        expectEndedByItself(run);
        EXPECT_EQ(run.output, redirect);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), wireOf(wholeDialogue));
    }
}

TEST(FailureTable, AnErrorThatLostItsTextShowsTheUnknownErrorText) {
    // More than one word in the command means that a launcher comes first, and the preload would
    // then act on the launcher.
    if (programCommand().size() > 1) {
        GTEST_SKIP() << "a launcher (wine, qemu) stands before the program: no preload reaches it";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's run-time must be the first library, before any preload";
#endif
    // The refusal comes at RCPT, so the raised error has a known kind, 502, that can be checked
    // without its text.
    ScriptedPeer peer(answering(refusingAt(3, "550 no such user")), 25);
    ProgramRequest request = ProgramRequest::posting(formBody(wholeForm));
    request.environment = {{"LD_PRELOAD", errorTextLostPreload()}};
    // A preload replaces only functions that the dynamic linker binds, so this test runs the
    // program that sharedRuntimeProgram names instead of the usual one.
    request.program = sharedRuntimeProgram();
    const ProgramRun run = runProgram(request);
    expectEndedByItself(run);
    // The text is lost, but not the kind of failure the raiser gave: the server refused.
    EXPECT_EQ(run.output, errorPage(badGateway, "An unkown error has happened."));
    EXPECT_EQ(run.exitStatus, 1);
    // Losing the text must not change the course of the session: no DATA after the refusal, and
    // still a QUIT.
    EXPECT_EQ(withDateAndMessageIdHidden(peer.received()),
              wireOf({Said::helo, Said::mail, Said::rcpt, Said::quit}));
}

// The last row of the status table: a fault of the host, here its memory running out while
// the body is read (the limit raised past what the address space allows), is the unknown
// error with 500, and no server is troubled.
TEST(FailureTable, AHostOutOfMemoryGivesTheUnknownErrorPageWithStatus500) {
    // prlimit is given only the first word of the command below, which is the whole program only
    // when no launcher precedes it.
    if (programCommand().size() > 1) {
        GTEST_SKIP() << "a launcher (wine, qemu) stands before the program: prlimit cannot wrap it";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    // This server would accept everything, so a missing connection at the end is the program's
    // doing and not the server's.
    ScriptedPeer peer(answering(acceptingAll), 25);
    // The body is 60,000,023 bytes: 23 for the field names, the server and the separators, then
    // the filler.
    ProgramRequest request =
        ProgramRequest::posting("SMTP=127.0.0.1&Message=" + std::string(60'000'000, 'x'));
    // The limit must lie above the body's size, or the request would end with the 413 page before
    // memory ran out.
    request.environment = {{"FORMLETTER_MAX_BODY", "100000000"}};
    request.program = "prlimit";
    // The address space is capped at 64 MiB, 67,108,864 bytes. One copy of the body would leave
    // about 7.1 million bytes for the program's code, libraries, stack and all else, so an
    // allocation fails. The limit carries over to the program that prlimit starts.
    request.arguments = {"--as=67108864", programCommand().front()};
    const ProgramRun run = runProgram(request);
    expectEndedByItself(run);
    EXPECT_EQ(run.output, errorPage("500 Internal Server Error", "An unkown error has happened."));
    EXPECT_EQ(run.exitStatus, 1);
    // The body is read before any connection is made, so running out of memory there leaves the
    // server untouched.
    EXPECT_FALSE(peer.wasConnected());
}
