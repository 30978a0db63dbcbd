// The built program with the proof-of-work check on: a challenge fetched with GET, solved as
// the widget solves it and posted with the form is mailed once; every fault, and every later
// post of the same solution, is refused before the server is reached. Fifty posts of one
// solution at once give exactly one mail, from a real SMTP server's point of view.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/altcha_solver.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The part before the first dash is 32 characters, so the key clears the 32-byte minimum that the
// invalid-settings test probes from below. That test also searches the log for this exact text.
const std::string key = "0123456789abcdef0123456789abcdef-the-site's-own-key";

// Ends with the blank line, so whatever follows it in the output is the challenge JSON.
// solvedField() cuts the output at this length, and the CORS test puts its expected lines in front
// of it.
const std::string challengeHead =
    "Content-Type: application/json\r\nCache-Control: no-store\r\n\r\n";

const std::string thanks = "Location: /thanks.html\r\n\r\n";

// One page serves every failed spam check here. The reason appears only in the log, so tests that
// tell the faults apart must read errorOutput.
const std::string refusedPage = errorPage("403 Forbidden", cgiError("The spam check failed."));

// A complete form that is mailed as it stands. Tests vary it with withField(), so the one field
// they change is the only reason for a different result.
const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},     {"Message", "Hi"}};

class ProofOfWorkEndToEnd : public testing::Test {
protected:
    // The spent folder and the key file must exist before the first run, because a missing folder
    // is answered with a 500 page instead of a spam check.
    ProofOfWorkEndToEnd() {
        std::filesystem::create_directory(folder.path / "spent");
        keyFile = (folder.path / "pow.key").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its mode is changed and before a program reads it.
        std::ofstream(keyFile) << key << "\n";
        ::chmod(keyFile.c_str(), 0600);
        // FORMLETTER_LOG is part of the fixture because the tests look for the reason of a refusal
        // in errorOutput. A test that replaces these settings has to add it again if it reads the
        // log.
        settings = {{"FORMLETTER_POW_KEY_FILE", keyFile},
                    {"FORMLETTER_POW_SPENT", (folder.path / "spent").string()},
                    {"FORMLETTER_POW_COST", "2000"},
                    {"FORMLETTER_LOG", "1"}};
    }

    // Runs the program as a web server would for GET ?challenge. The lines in `more` go last,
    // after the fixture's settings and the request's own variables.
    ProgramRun fetchChallenge(Settings more = {}) {
        ProgramRequest request;
        request.environment = settings;
        request.environment.insert(request.environment.end(),
                                   {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "challenge"}});
        request.environment.insert(request.environment.end(), more.begin(), more.end());
        return runProgram(request);
    }

    // A fresh challenge, solved: the value of the form's "altcha" field.
    std::string solvedField() {
        // The checks are EXPECT, not ASSERT, because a fatal assertion cannot be used in a
        // function that returns a value. After a failed check the code still goes on, and substr()
        // throws if the output is shorter than the head.
        const ProgramRun run = fetchChallenge();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(run.output.starts_with(challengeHead)) << run.output;
        return payloadField(payloadJson(solveChallenge(run.output.substr(challengeHead.size()))));
    }

    // Copies the settings as they are at the time of the call, so a test must change `settings`
    // before it builds the request.
    ProgramRequest posting(const FormFields& fields) const {
        ProgramRequest request = ProgramRequest::posting(formBody(fields));
        request.environment = settings;
        return request;
    }

    // Declared first, so it is constructed before the constructor body needs its path and
    // destroyed after the members below it.
    TempFolder folder;
    std::string keyFile;
    Settings settings;
};

TEST_F(ProofOfWorkEndToEnd, ASolvedChallengeIsMailedWithoutItsFieldAndRefusedTheSecondTime) {
    const FormFields solved = withField(form, "altcha", solvedField());
    {
        // The peer lives in a block of its own so that port 25 is free again when the second peer
        // is set up.
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        const ProgramRun run = runProgram(posting(solved));
        EXPECT_EQ(run.output, thanks);
        EXPECT_EQ(run.exitStatus, 0);
        const std::string wire = peer.received();
        // The blank line before "Message: Hi" ends the mail's header, so this pins Message as the
        // first line of the body, with nothing of the proof of work before it.
        EXPECT_NE(wire.find("\r\n\r\nMessage: Hi\r\n"), std::string::npos) << wire;
        EXPECT_EQ(wire.find("altcha"), std::string::npos) << wire;
    }

    // A peer that would accept the mail is listening, so the missing connection below comes from
    // the refusal and not from an absent server.
    ScriptedPeer second(PeerScript::acceptingEverything(), 25);
    const ProgramRun again = runProgram(posting(solved));
    EXPECT_EQ(again.output, refusedPage);
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_FALSE(second.wasConnected());
    // Cuts off whatever stands before the program's own line and compares the rest to its end, so
    // a second log line after it would fail the test too.
    EXPECT_EQ(again.errorOutput.substr(again.errorOutput.find("formletter: ")),
              "formletter: " + cgiError("The spam check failed.") +
                  " (the challenge was solved before)\n");
}

// A form that no server took gives its solution back: the visitor's retry of the same post is
// mailed, and only then is the solution spent for good.
TEST_F(ProofOfWorkEndToEnd, ASolutionWhoseMailNoServerTookIsGivenBackForTheRetry) {
    // One solution is shared by the three failures, the retry and the replay. Each step therefore
    // depends on the one before it having given the solution back.
    const FormFields solved = withField(form, "altcha", solvedField());
    const struct {
        const char* what;
        std::optional<PeerScript> script;  // none: nothing listens
        const FormFields fields;
    } failures[] = {
        {"the recipient refused",
         PeerScript::answering({"220 hi\r\n", "250 hello\r\n", "250 sender\r\n",
                                "550 no such user\r\n", "221 bye\r\n"}),
         solved},
        {"the server down", std::nullopt, solved},
        {"a missing Subject, found after the greeting", PeerScript::acceptingEverything(),
         withField(solved, "Subject", std::nullopt)},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        // Made anew in each round, so the port is released before the next row, and the row
        // without a script really finds nothing listening.
        std::optional<ScriptedPeer> peer;
        if (failure.script) {
            peer.emplace(*failure.script, 25);
        }
        const ProgramRun run = runProgram(posting(failure.fields));
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        // Exit status 1 is also what a spam refusal gives. Only the absence of this text shows
        // that the form failed for its own reason and that the row before had not left the
        // solution spent.
        EXPECT_EQ(run.output.find("The spam check"), std::string::npos) << run.output;
    }
    {
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        const ProgramRun retry = runProgram(posting(solved));
        EXPECT_EQ(retry.output, thanks);
        // The lone dot and QUIT at the end show that the mail was handed over in full, not merely
        // begun.
        EXPECT_TRUE(peer.received().ends_with("\r\n.\r\nQUIT\r\n"));
    }
    ScriptedPeer replayed(PeerScript::acceptingEverything(), 25);
    const ProgramRun replay = runProgram(posting(solved));
    EXPECT_EQ(replay.output, refusedPage);
    EXPECT_FALSE(replayed.wasConnected());
}

// A queued form will be mailed: its solution stays spent, as a mailed one's does.
TEST_F(ProofOfWorkEndToEnd, ASolutionWhoseMailWasQueuedStaysSpent) {
    TempFolder spool;
    // Must come before posting(), which copies the settings; otherwise the failed connection would
    // be an ordinary failure and the solution would be given back.
    settings.emplace_back("FORMLETTER_SPOOL", spool.path.string());
    const FormFields solved = withField(form, "altcha", solvedField());
    const ProgramRun queued = runProgram(posting(solved));  // nothing listens
    EXPECT_EQ(queued.output, thanks);
    EXPECT_NE(queued.errorOutput.find(" queued for "), std::string::npos) << queued.errorOutput;
    // Now a server would take the mail, so the replay is stopped by the spent solution alone.
    ScriptedPeer replayed(PeerScript::acceptingEverything(), 25);
    const ProgramRun replay = runProgram(posting(solved));
    EXPECT_EQ(replay.output, refusedPage);
    EXPECT_FALSE(replayed.wasConnected());
}

TEST_F(ProofOfWorkEndToEnd, AChallengeCarriesTheCORSLinesOfAListedOriginOnly) {
    const Settings origins = {{"FORMLETTER_ORIGINS", "https://www.example.org"}};
    struct Row {
        const char* what;
        Settings headers;
        std::string before;  // what comes before Content-Type
    };
    const Row rows[] = {
        {"a listed origin",
         {{"HTTP_ORIGIN", "https://www.example.org"}},
         "Access-Control-Allow-Origin: https://www.example.org\r\nVary: Origin\r\n"},
        {"another origin", {{"HTTP_ORIGIN", "https://elsewhere.example"}}, ""},
        {"no origin at all: the widget's own page fetching it", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Settings more = origins;
        more.insert(more.end(), row.headers.begin(), row.headers.end());
        const ProgramRun run = fetchChallenge(more);
        EXPECT_EQ(run.exitStatus, 0);
        // With an empty `before`, the output has to open with Content-Type and reach the blank
        // line without a CORS line anywhere in the header. An unlisted origin still gets its
        // challenge.
        EXPECT_TRUE(run.output.starts_with(row.before + challengeHead)) << run.output;
    }
}

TEST_F(ProofOfWorkEndToEnd, WithoutTheSettingAChallengeRequestIsAnsweredAsBefore) {
    // Drops the key, the spent folder and the log setting together, so the program runs with the
    // check off.
    settings = {};
    const ProgramRun run = fetchChallenge();
    // Without the setting the query string means nothing special: the GET has no body, so it fails
    // as an empty form does.
    EXPECT_EQ(run.output, errorPage("400 Bad Request", cgiError("CONTENT_LENGTH is zero.")));
    EXPECT_EQ(run.exitStatus, 1);
    // And a form's "altcha" field is the visitor's like any other.
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    EXPECT_EQ(runProgram(posting(withField(form, "altcha", "x"))).output, thanks);
    EXPECT_NE(peer.received().find("\r\naltcha: x\r\n"), std::string::npos);
}

TEST_F(ProofOfWorkEndToEnd, EachRefusalReachesNoServerAndTheLogSaysWhichCheckFailed) {
    struct Row {
        const char* what;
        // Builds the row's form from a freshly solved field. Rows about a missing or malformed
        // field ignore the argument.
        std::function<FormFields(std::string solved)> form;
        std::string reply;
        const char* logged;
    };
    const std::vector<Row> rows = {
        {"no altcha field", [](std::string) { return form; }, refusedPage,
         "(the form has no altcha field)"},
        {"two altcha fields",
         [](std::string solved) {
             FormFields twice = withField(form, "altcha", solved);
             // Both copies hold the same valid solution, so the number of fields is the only fault
             // left to refuse.
             twice.emplace_back("altcha", solved);
             return twice;
         },
         refusedPage, "(the form has two altcha fields)"},
        {"a payload that is not base64",
         [](std::string) { return withField(form, "altcha", "%%%"); }, refusedPage,
         "(the altcha field is not base64)"},
        {"a payload of 1 MiB",
         [](std::string) { return withField(form, "altcha", std::string(1 << 20, 'A')); },
         refusedPage, "(the altcha field is too long)"},
    };
    // The 1 MiB row is 1,048,576 times 'A', a base64 character, and that length divides by four,
    // so it can fail only for its size.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        const ProgramRun run = runProgram(posting(row.form(solvedField())));
        EXPECT_EQ(run.output, row.reply);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_FALSE(peer.wasConnected());
        EXPECT_NE(run.errorOutput.find(row.logged), std::string::npos) << run.errorOutput;
    }
    // A spent folder that is gone is the operator's to mend, named when the settings are read.
    const std::string solved = solvedField();
    // remove() deletes a folder only when it is empty and throws otherwise, so this also requires
    // that none of the refused rows left a record in it. The challenge was solved first, while the
    // folder still existed.
    std::filesystem::remove(folder.path / "spent");
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    const ProgramRun run = runProgram(posting(withField(form, "altcha", solved)));
    EXPECT_EQ(run.output, errorPage("500 Internal Server Error",
                                    cgiError("The operator settings are not valid.")));
    EXPECT_FALSE(peer.wasConnected());
    EXPECT_NE(run.errorOutput.find("(FORMLETTER_POW_SPENT: " + (folder.path / "spent").string() +
                                   " does not exist: "),
              std::string::npos)
        << run.errorOutput;
}

TEST_F(ProofOfWorkEndToEnd, InvalidSettingsNameThemselvesAndNeverTheKey) {
    const std::string shortKey = (folder.path / "short.key").string();
    // The text is 31 bytes and the line end makes the file 32, so the row also shows that the line
    // end does not count towards the key's length.
    std::ofstream(shortKey) << "only 31 bytes of key, too few..\n";
    ::chmod(shortKey.c_str(), 0600);
    struct Row {
        Settings settings;
        const char* logged;
    };
    const Row rows[] = {
        {{{"FORMLETTER_POW_KEY_FILE", shortKey}, {"FORMLETTER_POW_SPENT", "/tmp"}},
         "FORMLETTER_POW_KEY_FILE: the key is shorter than 32 bytes"},
        {{{"FORMLETTER_POW_KEY_FILE", keyFile}}, "FORMLETTER_POW_SPENT: is required with"},
        {{{"FORMLETTER_POW_SPENT", "/tmp"}}, "FORMLETTER_POW_SPENT: is set, but"},
        {{{"FORMLETTER_POW_KEY_FILE", keyFile},
          {"FORMLETTER_POW_SPENT", "/tmp"},
          {"FORMLETTER_POW_COST", "0"}},
         "FORMLETTER_POW_COST: \"0\" is not a number from 1 to"},
        {{{"FORMLETTER_POW_KEY_FILE", keyFile},
          {"FORMLETTER_POW_SPENT", "/tmp"},
          {"FORMLETTER_POW_MINUTES", "20m"}},
         "FORMLETTER_POW_MINUTES: \"20m\" is not a number from 1 to 1440"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        // Replaces the fixture's settings instead of adding to them, since some rows test that a
        // setting is absent.
        settings = row.settings;
        settings.emplace_back("FORMLETTER_LOG", "1");
        // Both ways into the program are tried, because a challenge request must report bad
        // settings just as a post does.
        for (const ProgramRun& run : {fetchChallenge(), runProgram(posting(form))}) {
            EXPECT_EQ(run.output, errorPage("500 Internal Server Error",
                                            cgiError("The operator settings are not valid.")));
            EXPECT_NE(run.errorOutput.find(row.logged), std::string::npos) << run.errorOutput;
            // "bytes of key" is a piece of the short key's own text. The expected message says
            // "shorter than 32 bytes", which does not contain it, so a match would mean the key
            // was logged.
            EXPECT_EQ(run.errorOutput.find("bytes of key"), std::string::npos);
            EXPECT_EQ(run.errorOutput.find(key), std::string::npos);
        }
    }
}

// Fifty posts of one solution at once, against a real SMTP server: the exclusive create lets
// exactly one through, and the other 49 are refused without reaching the server.
TEST_F(ProofOfWorkEndToEnd, FiftyPostsOfOneSolutionAtOnceGiveExactlyOneMail) {
    constexpr int posts = 50;
    // The lambda runs once, so one challenge is fetched and solved, and all fifty requests are
    // copies with the same field.
    const ProgramRequest request = [this] {
        ProgramRequest post = posting(withField(form, "altcha", solvedField()));
        post.timeLimitMs = 120000;  // fifty starts at once on a small machine, or under wine
        return post;
    }();
    MailServer server;
    const std::vector<ProgramRun> runs = runProgramsAtOnce(std::vector(posts, request));
    int mailed = 0;
    int refused = 0;
    for (const ProgramRun& run : runs) {
        EXPECT_FALSE(run.timedOut);
        // Output and exit status must agree for a run to be counted. A run with any other outcome
        // lands in neither sum, and then 1 + 49 no longer comes out.
        mailed += run.output == thanks && run.exitStatus == 0;
        refused += run.output == refusedPage && run.exitStatus == 1;
    }
    EXPECT_EQ(mailed, 1);
    EXPECT_EQ(refused, posts - 1);
    // Counts at the server's side, independent of what the fifty programs reported about
    // themselves.
    EXPECT_EQ(server.messages().size(), 1u);
}

}  // namespace
