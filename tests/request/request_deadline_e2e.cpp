// The built program under FORMLETTER_TIMEOUT=3, against servers that never answer, or answer
// too slowly for the whole request though each reply would be within its own limit, and name
// servers that never answer: each request still ends with the program's own 504 page and its
// log line, long before the 60 seconds of a reply's own limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/program_tls.hpp"
#include "support/e2e/silent_name_server.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Settings = std::vector<std::pair<std::string, std::string>>;

const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string client = "formletter: [client 203.0.113.7] ";

// A server that greets, then answers each line after pauseMs, every answer a willing one.
PeerScript slowAtEveryReply(int pauseMs) {
    PeerScript script;
    script.pause(pauseMs).reply("220 ready\r\n");
    for (const char* answer : {"250 hello", "250 ok", "250 ok", "354 go"}) {
        script.awaitLine().pause(pauseMs).reply(std::string(answer) + "\r\n");
    }
    script.awaitMessage().pause(pauseMs).reply("250 queued\r\n");
    return script;
}

PeerScript silentAfter(const std::vector<std::string>& answers) {
    std::vector<std::string> script = answers;
    script.push_back(PeerScript::silenceAnswer);
    return PeerScript::answering(script);
}

struct DeadlineRow {
    const char* what;
    std::optional<PeerScript> server;  // listening on 127.0.0.1, on 25 unless it is the relay
    bool isRelay = false;
    FormFields form = {};  // empty: the usual one
    Settings settings = {};
    bool silentNameServers = false;  // /etc/resolv.conf names two that never answer
    std::string page;
    std::string logged;
};

const std::string smtpTimeoutPage = errorPage("504 Gateway Timeout", smtpTimeout);
const std::string smtpTimeoutLine = client + smtpTimeout + "\n";

// The command line that runs the program with /etc/resolv.conf bound over by `resolvConf`, in
// a mount namespace of its own.
void withResolver(ProgramRequest& request, const std::string& resolvConf) {
    request.program = "unshare";
    request.arguments = {"-m",
                         "--",
                         "/bin/sh",
                         "-c",
                         "mount --bind \"$1\" /etc/resolv.conf && shift && exec \"$@\"",
                         "sh",
                         resolvConf};
    for (const std::string& part : programCommand()) {
        request.arguments.push_back(part);
    }
}

void runRow(DeadlineRow& row, const fs::path& folder) {
    SCOPED_TRACE(row.what);
    std::optional<ScriptedPeer> server;
    if (row.server) {
        server.emplace(std::move(*row.server), row.isRelay ? 0 : 25);
    }
    ProgramRequest request = ProgramRequest::posting(formBody(row.form.empty() ? form : row.form));
    request.environment = {
        {"FORMLETTER_TIMEOUT", "3"}, {"FORMLETTER_LOG", "1"}, {"REMOTE_ADDR", "203.0.113.7"}};
    if (row.isRelay) {
        request.environment.emplace_back("FORMLETTER_RELAY",
                                         "127.0.0.1:" + std::to_string(server->port()));
        request.environment.emplace_back("FORMLETTER_RELAY_TLS", "none");
    }
    request.environment.insert(request.environment.end(), row.settings.begin(), row.settings.end());
    std::optional<SilentNameServer> first;
    std::optional<SilentNameServer> second;
    if (row.silentNameServers) {
        first.emplace("127.0.0.1");
        second.emplace("127.0.0.2");
        ASSERT_TRUE(first->isBound() && second->isBound());
        const fs::path resolvConf = folder / "resolv.conf";
        std::ofstream(resolvConf) << "nameserver 127.0.0.1\nnameserver 127.0.0.2\n";
        withResolver(request, resolvConf.string());
    }
    const ProgramRun run = runProgram(request);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, row.page);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errorOutput, row.logged);
}

}  // namespace

TEST(RequestDeadline, EveryWaitEndsWithinTheWholeRequestsTimeWithTheTimeoutPageAndItsLine) {
    TempFolder folder;
    std::vector<DeadlineRow> rows;
    rows.push_back({"a server that accepts and never greets",
                    silentAfter({}),
                    false,
                    {},
                    {},
                    false,
                    smtpTimeoutPage,
                    smtpTimeoutLine});
    rows.push_back({"a relay that accepts and never answers",
                    silentAfter({}),
                    true,
                    {},
                    {},
                    false,
                    smtpTimeoutPage,
                    smtpTimeoutLine});
    rows.push_back(
        {"a server that takes the message and never answers",
         silentAfter({"220 ready\r\n", "250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"}),
         false,
         {},
         {},
         false,
         smtpTimeoutPage,
         smtpTimeoutLine});
    // Each reply comes well within its own limit; together they pass the request's time.
    rows.push_back({"a server slow at every reply",
                    slowAtEveryReply(1200),
                    false,
                    {},
                    {},
                    false,
                    smtpTimeoutPage,
                    smtpTimeoutLine});
    rows.push_back({"two name servers that never answer for the form's server",
                    std::nullopt,
                    false,
                    withField(form, "SMTP", "mail.example.org"),
                    {},
                    true,
                    smtpTimeoutPage,
                    client + smtpTimeout + " (mail.example.org port 25: lookup time-out)\n"});
    for (DeadlineRow& row : rows) {
        runRow(row, folder.path);
    }
}

// The CAPTCHA check's own limit is 10 seconds; within the request's 3 it is the time-out of
// the spam check, as the 504 of a provider that does not answer.
TEST(RequestDeadline, ACaptchaProviderWhoseNameIsNeverAnsweredGivesTheSpamChecksTimeout) {
    if (!programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has no TLS, so no CAPTCHA check";
    }
    TempFolder folder;
    const fs::path secret = folder.path / "secret";
    std::ofstream(secret) << "0x4AAA-secret\n";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    DeadlineRow row{"two name servers that never answer for the provider",
                    std::nullopt,
                    false,
                    withField(form, "cf-turnstile-response", "a-token"),
                    {{"FORMLETTER_CAPTCHA", "turnstile"},
                     {"FORMLETTER_CAPTCHA_SECRET_FILE", secret.string()},
                     {"FORMLETTER_CAPTCHA_URL", "https://captcha.example.org/siteverify"}},
                    true,
                    errorPage("504 Gateway Timeout", cgiError("The spam check could not be made.")),
                    client + cgiError("The spam check could not be made.") +
                        " (CAPTCHA: captcha.example.org port 443: lookup time-out)\n"};
    runRow(row, folder.path);
}
