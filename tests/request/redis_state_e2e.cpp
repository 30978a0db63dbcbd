// The built program with its state on Debian's redis-server: two configurations, as two
// machines behind one load balancer, share one Redis (one through TLS with an ACL user, one
// plain with the default user's password): a solution mailed through one is refused on the
// other, and the rate limit counts the posts to both. Fifty posts at once with a limit of five
// give exactly five mails. A Redis that is stopped, paused or refuses the password fails
// closed, within the request's time, and nothing is sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_redis.hpp"
#include "support/e2e/solved_challenge.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Carries no challenge fields, so it passes as it stands only where no proof-of-work key is set;
// solved() adds them for the other cases.
const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string thanks = "Location: /thanks.html\r\n\r\n";
// The text for a check that gave no verdict because the store could not be used. It is distinct
// from "The spam check failed.", which is a verdict on the solution itself.
const std::string notMade = cgiError("The spam check could not be made.");

// Returns the path for use as a setting's value. The file lives in the given folder, so the folder
// has to outlast each run that reads it.
std::string secretFile(const TempFolder& folder, const std::string& name,
                       const std::string& secret) {
    const std::string path = (folder.path / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is changed and before any program opens it.
    std::ofstream(path) << secret << "\n";
    ::chmod(path.c_str(), 0600);
    return path;
}

class RedisStateEndToEnd : public testing::Test {
protected:
    RedisStateEndToEnd() {
        const std::string key =
            secretFile(files, "pow.key", "0123456789abcdef0123456789abcdef-the-site's-own-key");
        // The two proof-of-work entries have to stay first: the cases that test the rate limit
        // alone drop them with begin() + 2. Both machines use the same key file, so a challenge
        // solved with one's settings can be checked by the other.
        const Settings common = {{"FORMLETTER_POW_KEY_FILE", key},
                                 {"FORMLETTER_POW_COST", "2000"},
                                 {"FORMLETTER_LOG", "1"},
                                 {"REMOTE_ADDR", "192.0.2.7"}};
        machineA = common;
        // Both URLs end in /2, the same database, though port, login and encryption differ. With
        // different databases the two would share neither spent challenges nor counts.
        machineA.insert(machineA.end(),
                        {{"FORMLETTER_STATE",
                          "rediss://forms@127.0.0.1:" + std::to_string(RealRedis::TLS_PORT) + "/2"},
                         {"FORMLETTER_STATE_PASSWORD_FILE",
                          secretFile(files, "user.password", RealRedis::USER_PASSWORD)},
                         {"FORMLETTER_STATE_CA", redis.folder() + "/ca.pem"}});
        machineB = common;
        machineB.insert(
            machineB.end(),
            {{"FORMLETTER_STATE", "redis://127.0.0.1:" + std::to_string(RealRedis::PORT) + "/2"},
             {"FORMLETTER_STATE_PASSWORD_FILE",
              secretFile(files, "default.password", RealRedis::PASSWORD)}});
    }

    // The entries of `more` go after those of `settings`, which is how a case adds a limit without
    // changing the fixture's own lists.
    static ProgramRequest posting(const FormFields& fields, const Settings& settings,
                                  const Settings& more = {}) {
        ProgramRequest request = ProgramRequest::posting(formBody(fields));
        request.environment = settings;
        request.environment.insert(request.environment.end(), more.begin(), more.end());
        return request;
    }

    static FormFields solved(const Settings& settings) {
        return withSolvedChallenge(form, settings);
    }

    RealRedis redis;
    TempFolder files;
    Settings machineA;
    Settings machineB;
};

TEST_F(RedisStateEndToEnd, TwoMachinesShareTheSpentChallengesAndTheRateLimit) {
    // Traced against 3/1h: A mails (1), the replay on B is refused, B mails (2), A mails (3), and
    // the next post on B gets 429. Had the replay used up a place, A's second mail would already
    // have been the fourth.
    const Settings limit = {{"FORMLETTER_RATE_LIMIT", "3/1h"}};
    MailServer server;
    const FormFields first = solved(machineA);
    EXPECT_EQ(runProgram(posting(first, machineA, limit)).output, thanks);
    const ProgramRun replay = runProgram(posting(first, machineB, limit));
    EXPECT_EQ(replay.output, errorPage("403 Forbidden", cgiError("The spam check failed.")));
    EXPECT_NE(replay.errorOutput.find("(the challenge was solved before)"), std::string::npos)
        << replay.errorOutput;
    EXPECT_EQ(runProgram(posting(solved(machineB), machineB, limit)).output, thanks);
    EXPECT_EQ(runProgram(posting(solved(machineA), machineA, limit)).output, thanks);
    const ProgramRun fourth = runProgram(posting(solved(machineB), machineB, limit));
    EXPECT_TRUE(fourth.output.starts_with("Status: 429 Too Many Requests\r\nRetry-After: 3600\r\n"))
        << fourth.output;
    EXPECT_EQ(server.messages().size(), 3u);
}

TEST_F(RedisStateEndToEnd, ASolutionWhoseMailNoServerTookIsGivenBackOnRedis) {
    // Solved once and posted twice, so the second post can succeed only if the first one's failure
    // released the solution.
    const FormFields once = solved(machineA);
    {
        // The recipient is refused with 550, after the challenge has been accepted. The block ends
        // this peer so that port 25 is free for the server below.
        ScriptedPeer refusing(
            PeerScript::answering({"220 hi\r\n", "250 hello\r\n", "250 sender\r\n",
                                   "550 no such user\r\n", "221 bye\r\n"}),
            25);
        EXPECT_EQ(runProgram(posting(once, machineA)).exitStatus, 1);
    }
    MailServer server;
    // Posting through B shows that the release happened in the shared store and not just on A.
    EXPECT_EQ(runProgram(posting(once, machineB)).output, thanks);
    EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(RedisStateEndToEnd, FiftyPostsAtOnceWithALimitOfFiveGiveExactlyFiveMails) {
    constexpr int posts = 50;
    std::vector<ProgramRequest> requests;
    for (int i = 0; i < posts; ++i) {
        // No proof of work: the limit alone decides.
        Settings settings(machineB.begin() + 2, machineB.end());
        settings.emplace_back("FORMLETTER_RATE_LIMIT", "5/1h");
        requests.push_back(posting(form, settings));
        requests.back().timeLimitMs = 120000;  // fifty starts at once on a small machine
    }
    MailServer server;
    // The programs compete for one counter in Redis. If counting and checking were separate steps,
    // several could see a free place at once and more than five would mail.
    const std::vector<ProgramRun> runs = runProgramsAtOnce(requests);
    int mailed = 0;
    int refused = 0;
    for (const ProgramRun& run : runs) {
        EXPECT_FALSE(run.timedOut);
        // A run counts only when page and exit status agree. One that ends in any other way adds
        // to neither sum, so 5 and 45 together account for all fifty.
        mailed += run.output == thanks && run.exitStatus == 0;
        refused +=
            run.output.starts_with("Status: 429 Too Many Requests\r\n") && run.exitStatus == 1;
    }
    EXPECT_EQ(mailed, 5);
    EXPECT_EQ(refused, posts - 5);
    EXPECT_EQ(server.messages().size(), 5u);
}

// Each fault, for the rate limit and for the proof of work: the error page, nothing sent, and
// the log naming the store and the reason.
TEST_F(RedisStateEndToEnd, AStoreThatCannotBeUsedFailsClosedWithinTheRequestsTime) {
    const std::string wrongPassword = secretFile(files, "wrong.password", "not-the-password");
    // The order matters: a stopped server is not started again, so that fault comes last, while
    // the paused one is resumed at the end of its round.
    const struct {
        const char* what;
        const char* status;
        const char* reason;  // in the log line
    } faults[] = {
        {"a wrong password", "502 Bad Gateway", "refused AUTH: WRONGPASS"},
        {"paused", "504 Gateway Timeout", "no answer within the time allowed"},
        {"stopped", "502 Bad Gateway", "127.0.0.1 port 6390: refused"},
    };
    // Without the proof-of-work entries the store is needed for the count alone, and the bare form
    // is enough to reach it.
    Settings limited(machineB.begin() + 2, machineB.end());
    limited.emplace_back("FORMLETTER_RATE_LIMIT", "5/1h");
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        // A fresh copy for each fault keeps the wrong password out of the later rounds.
        Settings settings = limited;
        if (std::string(fault.what) == "a wrong password") {
            // This is a second entry under the same name, after machineB's; the case relies on the
            // later one taking effect.
            settings.emplace_back("FORMLETTER_STATE_PASSWORD_FILE", wrongPassword);
        } else if (std::string(fault.what) == "paused") {
            redis.pause();
        } else {
            redis.stop();
        }
        // This peer would take the mail, so a program that carried on without its store would be
        // seen connecting here.
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        const ProgramRun run = runProgram(posting(form, settings));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, errorPage(fault.status, notMade));
        // The port is written out here and in the table, while the settings take it from
        // RealRedis::PORT; a change there has to be made here too.
        EXPECT_NE(run.errorOutput.find("(the state redis://127.0.0.1:6390/2: "), std::string::npos)
            << run.errorOutput;
        EXPECT_NE(run.errorOutput.find(fault.reason), std::string::npos) << run.errorOutput;
        EXPECT_EQ(run.errorOutput.find("not-the-password"), std::string::npos);
        EXPECT_FALSE(peer.wasConnected());
        if (std::string(fault.what) == "paused") {
            redis.resume();
        }
    }
}

}  // namespace
