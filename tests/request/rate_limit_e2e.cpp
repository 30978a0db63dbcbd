// The built program with the rate limits on a state folder: past a limit the form gets 429
// with Retry-After, as a page or as JSON, and no server hears of it; a filled trap is counted
// as the mail it pretends to be; fifty posts at once from one address with a limit of five
// give exactly five mails; a form that the link limit or a real spamd refuses is not counted;
// and the state folder holds the spent proof-of-work challenges.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/altcha_solver.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_scanner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string thanks = "Location: /thanks.html\r\n\r\n";
const std::string tooMany = cgiError("Too many submissions. Try again later.");

// The 429 page with the Retry-After line after its status.
std::string tooManyPage(long seconds) {
    const std::string page = errorPage("429 Too Many Requests", tooMany);
    const std::size_t afterStatus = page.find("\r\n") + 2;
    return page.substr(0, afterStatus) + "Retry-After: " + std::to_string(seconds) + "\r\n" +
           page.substr(afterStatus);
}

// A 429 page whose Retry-After is within the hour's last minute: fifty posts at once under an
// emulator take seconds, so the first forms counted are that much older when the last are
// refused.
bool isTooManyWithinTheHour(const std::string& output) {
    for (long seconds = 3540; seconds <= 3600; ++seconds) {
        if (output == tooManyPage(seconds)) {
            return true;
        }
    }
    return false;
}

class RateLimitEndToEnd : public testing::Test {
protected:
    ProgramRequest posting(const FormFields& fields, const std::string& address = "192.0.2.7",
                           Settings more = {}) const {
        ProgramRequest request = ProgramRequest::posting(formBody(fields));
        request.environment = {{"FORMLETTER_STATE", state.path.string()},
                               {"FORMLETTER_LOG", "1"},
                               {"REMOTE_ADDR", address}};
        request.environment.insert(request.environment.end(), more.begin(), more.end());
        return request;
    }

    TempFolder state;
};

// The window is an hour and the posts take well under a second, so the wait is the hour.
TEST_F(RateLimitEndToEnd, PastTheLimitTheFormGets429WithRetryAfterAsPageOrJson) {
    const Settings limit = {{"FORMLETTER_RATE_LIMIT", "2/1h"}};
    for (int i = 0; i < 2; ++i) {
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        EXPECT_EQ(runProgram(posting(form, "192.0.2.7", limit)).output, thanks);
    }
    {
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        const ProgramRun page = runProgram(posting(form, "192.0.2.7", limit));
        EXPECT_EQ(page.output, tooManyPage(3600));
        EXPECT_EQ(page.exitStatus, 1);
        EXPECT_EQ(page.errorOutput.substr(page.errorOutput.find("formletter: ")),
                  "formletter: [client 192.0.2.7] " + tooMany +
                      " (FORMLETTER_RATE_LIMIT 2/1h: 2 forms from v4-192.0.2.7 in the window; the "
                      "next may pass in 3600 s)\n");

        Settings asJson = limit;
        asJson.emplace_back("HTTP_ACCEPT", "application/json");
        const ProgramRun json = runProgram(posting(form, "192.0.2.7", asJson));
        EXPECT_EQ(json.output,
                  "Status: 429 Too Many Requests\r\nRetry-After: 3600\r\n"
                  "Content-Type: application/json\r\n\r\n{\"ok\":false,\"error\":\"" +
                      tooMany + "\"}");
        EXPECT_FALSE(peer.wasConnected());
    }

    // Another address of the same IPv4 network has its own count.
    MailServer server;
    EXPECT_EQ(runProgram(posting(form, "192.0.2.8", limit)).output, thanks);
}

// A form that a check refused costs nothing; a filled trap is counted, so that a bot past
// the limit meets what a person would.
TEST_F(RateLimitEndToEnd, ARefusedFormCostsNothingAndAFilledTrapIsCounted) {
    const Settings settings = {{"FORMLETTER_RATE_LIMIT", "2/1h"},
                               {"FORMLETTER_HONEYPOT", "website"},
                               {"FORMLETTER_RECIPIENTS", "to@example.org"}};
    const FormFields elsewhere = withField(form, "To", "someone@example.net");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runProgram(posting(elsewhere, "2001:db8:5:6::1", settings)).exitStatus, 1);
    }
    const FormFields trapped = withField(form, "website", "http://spam.example");
    EXPECT_EQ(runProgram(posting(trapped, "2001:db8:5:6::1", settings)).output, thanks);
    {
        MailServer server;
        EXPECT_EQ(runProgram(posting(form, "2001:db8:5:6::2", settings)).output, thanks);
        EXPECT_EQ(server.messages().size(), 1u);
    }
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    EXPECT_EQ(runProgram(posting(trapped, "2001:db8:5:6:7::3", settings)).output,
              tooManyPage(3600));
    EXPECT_EQ(runProgram(posting(form, "2001:db8:5:6::4", settings)).output, tooManyPage(3600));
    EXPECT_FALSE(peer.wasConnected());
}

// The link limit and the content scan refuse before the form is counted: with a limit of one,
// refused forms leave the one mail to the visitor, and the form after it still reaches no
// mail server. Each row runs with and without a spool, whose path finishes the mail first.
TEST_F(RateLimitEndToEnd, AFormRefusedByTheLinkLimitOrTheScanCostsNothing) {
    const RealScanner spamd(RealScanner::Kind::spamd);
    const std::string refused = errorPage("403 Forbidden", cgiError("The spam check failed."));
    const FormFields links = withField(form, "Message", "See www.example.org and example.net/x");
    const FormFields spam = withField(form, "Message", GTUBE);
    const struct {
        const char* what;
        Settings settings;
    } paths[] = {{"straight to the server", {}}, {"with a spool", {{"FORMLETTER_SPOOL", ""}}}};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.what);
        TempFolder own;
        TempFolder spool;
        Settings settings = {{"FORMLETTER_RATE_LIMIT", "1/1h"},
                             {"FORMLETTER_MAX_LINKS", "1"},
                             {"FORMLETTER_SPAMD", "127.0.0.1"},
                             {"FORMLETTER_STATE", own.path.string()}};
        for (const auto& [name, value] : path.settings) {
            settings.emplace_back(name, spool.path.string());
        }
        {
            MailServer server;
            for (const FormFields* fields : {&links, &spam, &links, &spam}) {
                EXPECT_EQ(runProgram(posting(*fields, "192.0.2.9", settings)).output, refused);
            }
            EXPECT_EQ(runProgram(posting(form, "192.0.2.9", settings)).output, thanks);
            EXPECT_EQ(server.messages().size(), 1u);
        }
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        EXPECT_EQ(runProgram(posting(form, "192.0.2.9", settings)).output, tooManyPage(3600));
        EXPECT_FALSE(peer.wasConnected());
    }
}

// Fifty posts at once from one address, against a real SMTP server: each record's lock lets
// exactly the limit's count through, on the visitor's limit and on the site's.
TEST_F(RateLimitEndToEnd, FiftyPostsAtOnceWithALimitOfFiveGiveExactlyFiveMails) {
    constexpr int posts = 50;
    const struct {
        const char* setting;
        bool oneAddress;
    } limits[] = {{"FORMLETTER_RATE_LIMIT", true}, {"FORMLETTER_RATE_LIMIT_SITE", false}};
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.setting);
        TempFolder own;
        MailServer server;
        std::vector<ProgramRequest> requests;
        for (int i = 0; i < posts; ++i) {
            requests.push_back(posting(
                form, limit.oneAddress ? "198.51.100.20" : "198.51.100." + std::to_string(i),
                {{limit.setting, "5/1h"}, {"FORMLETTER_STATE", own.path.string()}}));
            requests.back().timeLimitMs = 120000;  // fifty starts at once on a small machine
        }
        const std::vector<ProgramRun> runs = runProgramsAtOnce(requests);
        int mailed = 0;
        int refused = 0;
        for (const ProgramRun& run : runs) {
            EXPECT_FALSE(run.timedOut);
            mailed += run.output == thanks && run.exitStatus == 0;
            refused += isTooManyWithinTheHour(run.output) && run.exitStatus == 1;
        }
        EXPECT_EQ(mailed, 5);
        EXPECT_EQ(refused, posts - 5);
        EXPECT_EQ(server.messages().size(), 5u);
    }
}

// With FORMLETTER_STATE the spent challenges live there, FORMLETTER_POW_SPENT unset: a
// solution is mailed once, given back when no server took its mail, and refused once mailed.
TEST_F(RateLimitEndToEnd, TheStateFolderHoldsTheSpentChallenges) {
    const std::string keyFile = (state.path / "pow.key").string();
    std::ofstream(keyFile) << "0123456789abcdef0123456789abcdef-the-site's-own-key\n";
    ::chmod(keyFile.c_str(), 0600);
    const Settings settings = {{"FORMLETTER_POW_KEY_FILE", keyFile},
                               {"FORMLETTER_POW_COST", "2000"}};
    ProgramRequest fetch = posting({}, "192.0.2.7", settings);
    fetch.environment.insert(fetch.environment.end(),
                             {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "challenge"}});
    const ProgramRun challenge = runProgram(fetch);
    const std::string head = "Content-Type: application/json\r\nCache-Control: no-store\r\n\r\n";
    ASSERT_TRUE(challenge.output.starts_with(head)) << challenge.output;
    const FormFields solved =
        withField(form, "altcha",
                  payloadField(payloadJson(solveChallenge(challenge.output.substr(head.size())))));
    {
        ScriptedPeer refusing(
            PeerScript::answering({"220 hi\r\n", "250 hello\r\n", "250 sender\r\n",
                                   "550 no such user\r\n", "221 bye\r\n"}),
            25);
        EXPECT_EQ(runProgram(posting(solved, "192.0.2.7", settings)).exitStatus, 1);
    }
    {
        MailServer server;
        EXPECT_EQ(runProgram(posting(solved, "192.0.2.7", settings)).output, thanks);
        EXPECT_EQ(server.messages().size(), 1u);
    }
    const ProgramRun again = runProgram(posting(solved, "192.0.2.7", settings));
    EXPECT_EQ(again.output, errorPage("403 Forbidden", cgiError("The spam check failed.")));
}

}  // namespace
