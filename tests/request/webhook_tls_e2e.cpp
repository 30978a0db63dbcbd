// The built program with a webhook set, against a scripted receiver that speaks HTTPS with a
// certificate of the test CA, and the scripted mail server on 127.0.0.1:25. Each call that
// arrives is checked by tests/delivery/verify_webhook.py, a Standard Webhooks check of its own
// (signature, timestamp, id) and of the format's shape; a wrong secret fails that check. A
// receiver that is down, slow, or answers 500, 429, 404 or 301 leaves the mail going and the
// visitor's answer the mail's; the call goes through tinyproxy when a proxy is set, and after
// a queued mail as after a mailed one; with a spool, a call that may pass waits there for
// --deliver. Neither the secret nor the URL's path is ever written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/program_tls.hpp"
#include "support/e2e/tiny_proxy.hpp"
#include "support/scripted_peer.hpp"
#include "support/tls/peer_tls.hpp"

namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

// The signing secret of this run, its wrong twin, and a path of the URL to look for in the log.
struct Secrets {
    Secrets() {
        std::random_device random;
        std::string bytes;
        for (int i = 0; i < 24; ++i) {
            bytes += static_cast<char>('A' + random() % 26);
        }
        secret = "whsec_" + bytes;  // 24 letters are base64 of 18 bytes
        path = "/hooks/T0-secret-path-" + std::to_string(random());
        folder = fs::temp_directory_path() / ("formletter-webhook-e2e-" + std::to_string(random()));
        fs::create_directories(folder / "spool");
        write("secret", secret + "\n");
        write("wrong", "whsec_" + std::string(24, 'Q') + "\n");
    }
    ~Secrets() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string file(const char* name) const { return (folder / name).string(); }
    void write(const char* name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
        fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write);
    }

    std::string secret;
    std::string path;
    fs::path folder;
};

const Secrets& secrets() {
    static const Secrets made;
    return made;
}

PeerScript receiverAnswering(const std::string& answer) {
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    PeerScript script;
    script.startTLS(certificates.localhost, certificates.localhostKey)
        .awaitRequest()
        .reply(answer)
        .hangUp();
    return script;
}

std::string status(const char* line) {
    return std::string("HTTP/1.1 ") + line + "\r\nContent-Length: 0\r\n\r\n";
}

const char* const thanks = "Location: /thanks.html\r\n\r\n";

FormFields usualForm() {
    return {{"SMTP", "127.0.0.1"},
            {"To", "to@example.org"},
            {"From", "from@example.org"},
            {"FromName", "Ada"},
            {"Subject", "Hello"},
            {"File", "/thanks.html"},
            {"Message", "<!channel> @everyone caf\xE9"},
            {"Topic", "a"},
            {"Topic", "b"}};
}

// What one row sets up and expects.
struct WebhookRow {
    const char* what;
    PeerScript receiver;
    std::string logged;  // a part of the log
    Settings settings = {};
    const char* format = "json";
    bool reached = true;     // whether a whole call arrives
    bool mailServer = true;  // false: none listens, and the mail is queued
    int receiverPort = 0;    // 0: any free one
    std::string url = {};    // empty: the receiver's, with the secret path
};

// The Message-ID of a mail as the server received it.
std::string messageIdIn(const std::string& mail) {
    const std::size_t at = mail.find("\r\nMessage-ID: ");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + 14;
    return mail.substr(start, mail.find("\r\n", start) - start);
}

// The checker's verdict on one call: empty when it passed.
std::string verdictOn(const std::string& call, const char* format, const std::string& secretFile,
                      const std::string& id) {
    ProgramRequest check;
    check.program = "/usr/bin/python3";
    check.arguments = {std::string(FORMLETTER_SOURCE_DIR) + "/tests/delivery/verify_webhook.py",
                       "--format", format};
    if (!secretFile.empty()) {
        check.arguments.insert(check.arguments.end(), {"--secret-file", secretFile});
    }
    if (!id.empty()) {
        check.arguments.insert(check.arguments.end(), {"--id", id});
    }
    check.body = call;
    const ProgramRun run = runProgram(check);
    return run.exitStatus == 0 && run.output.empty()
               ? ""
               : "status " + std::to_string(run.exitStatus) + ": " + run.output + run.errorOutput;
}

// Runs the row's request; gives the call the receiver got ("" when none came whole).
std::string runRow(WebhookRow& row) {
    SCOPED_TRACE(row.what);
    ScriptedPeer receiver(std::move(row.receiver), row.receiverPort);
    std::optional<ScriptedPeer> mailServer;
    if (row.mailServer) {
        mailServer.emplace(PeerScript::acceptingEverything(), 25);
    }
    const bool signs = std::string(row.format) == "json";
    ProgramRequest request = ProgramRequest::posting(formBody(usualForm()));
    request.environment = {
        {"FORMLETTER_WEBHOOK_URL",
         row.url.empty() ? "https://localhost:" + std::to_string(receiver.port()) + secrets().path
                         : row.url},
        {"FORMLETTER_WEBHOOK_FORMAT", row.format},
        {"FORMLETTER_WEBHOOK_CA", peer_tls::certificates().authority},
        {"FORMLETTER_LOG", "1"},
        {"REMOTE_ADDR", "203.0.113.7"}};
    if (signs) {
        request.environment.emplace_back("FORMLETTER_WEBHOOK_SECRET_FILE",
                                         secrets().file("secret"));
    }
    if (!row.mailServer) {
        request.environment.emplace_back("FORMLETTER_SPOOL", secrets().file("spool"));
    }
    request.environment.insert(request.environment.end(), row.settings.begin(), row.settings.end());
    const ProgramRun run = runProgram(request);
    EXPECT_FALSE(run.timedOut);
    // The webhook never changes the visitor's answer: the mail's.
    EXPECT_EQ(run.output, thanks);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.errorOutput.find(row.logged), std::string::npos) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find(row.mailServer ? "] Mailed to to@example.org as <"
                                                  : "] Mail to to@example.org as <"),
              std::string::npos)
        << run.errorOutput;
    for (const std::string* written : {&run.output, &run.errorOutput}) {
        EXPECT_EQ(written->find(secrets().secret.substr(6)), std::string::npos) << *written;
        EXPECT_EQ(written->find(secrets().path), std::string::npos) << *written;
    }
    std::string id;
    if (mailServer) {
        const std::string mail = mailServer->received();
        EXPECT_TRUE(mail.ends_with("\r\n.\r\nQUIT\r\n")) << mail;
        id = messageIdIn(mail);
        EXPECT_FALSE(id.empty());
    }
    if (!row.reached) {
        return "";
    }
    EXPECT_TRUE(receiver.wasConnected());
    const std::string call = receiver.received();
    EXPECT_TRUE(call.starts_with("POST " + secrets().path + " HTTP/1.1\r\n")) << call;
    EXPECT_EQ(verdictOn(call, row.format, signs ? secrets().file("secret") : "", id), "");
    if (signs) {
        EXPECT_NE(verdictOn(call, row.format, secrets().file("wrong"), id), "")
            << "a wrong secret passed the check";
    }
    return call;
}

// Every test here needs a program that speaks TLS.
class WebhookEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!programSpeaksTLS()) {
            GTEST_SKIP() << "the program under test has no TLS";
        }
    }
};

}  // namespace

TEST_F(WebhookEndToEnd, EachFormatArrivesSignedOrShapedAsItsReceiverExpects) {
    const struct {
        const char* format;
        std::string holds;
    } formats[] = {
        {"json", R"("fields":[{"name":"Message","value":"<!channel> @everyone caf\u00)"},
        {"slack", R"({"text":"*Hello*\n*Message*: &lt;!channel&gt; @everyone caf)"},
        {"discord", R"({"content":"**Hello**\n**Message**: <!channel> @everyone caf)"},
    };
    for (const auto& format : formats) {
        WebhookRow row{format.format, receiverAnswering(status("204 No Content")),
                       "The webhook took <"};
        row.format = format.format;
        const std::string call = runRow(row);
        const std::string body = call.substr(call.find("\r\n\r\n") + 4);
        // The JSON writer never escapes beyond ASCII; the check is of the parts before it.
        const std::string before = format.holds.substr(0, format.holds.find("caf") + 3);
        EXPECT_NE(body.find(before), std::string::npos) << body;
        // Latin-1 é is not UTF-8: it arrives as U+FFFD.
        EXPECT_NE(body.find("caf\xEF\xBF\xBD"), std::string::npos) << body;
        EXPECT_EQ(body.find("\"File\""), std::string::npos) << "a steering field was posted";
    }
}

TEST_F(WebhookEndToEnd, AFailingReceiverLeavesTheMailGoing) {
    std::vector<WebhookRow> rows;
    rows.push_back({"a 500", receiverAnswering(status("500 Internal Server Error")),
                    "The webhook did not take <"});
    rows.back().logged = "answered with the HTTP status 500";
    rows.push_back({"a 429", receiverAnswering(status("429 Too Many Requests")),
                    "answered with the HTTP status 429"});
    rows.push_back(
        {"a 404", receiverAnswering(status("404 Not Found")), "answered with the HTTP status 404"});
    rows.push_back({"a 301 is not followed",
                    receiverAnswering("HTTP/1.1 301 Moved Permanently\r\nLocation: "
                                      "https://localhost:1/elsewhere\r\nContent-Length: 0\r\n\r\n"),
                    "answered with the HTTP status 301"});
    rows.push_back({"nobody listens",
                    receiverAnswering(""),
                    "localhost port 1: 127.0.0.1 refused",
                    {},
                    "json",
                    false});
    rows.back().url = "https://localhost:1" + secrets().path;
    PeerScript slow;
    slow.startTLS(peer_tls::certificates().localhost, peer_tls::certificates().localhostKey)
        .awaitRequest()
        .stall();
    rows.push_back({"a receiver slower than the request's time",
                    std::move(slow),
                    "time-out waiting for the answer",
                    {{"FORMLETTER_TIMEOUT", "4"}}});
    for (WebhookRow& row : rows) {
        runRow(row);
    }
}

TEST_F(WebhookEndToEnd, AQueuedMailIsPostedToo) {
    std::vector<WebhookRow> rows;
    rows.push_back({"no mail server", receiverAnswering(status("200 OK")), "The webhook took <"});
    rows.back().mailServer = false;
    for (WebhookRow& row : rows) {
        runRow(row);
    }
}

TEST_F(WebhookEndToEnd, TheCallGoesThroughTheProxyUnlessNoProxyNamesTheHost) {
    constexpr int receiverPort = 8443;
    const struct {
        const char* what;
        Settings settings;
        bool tunnelled;
    } rows[] = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://127.0.0.1:3128"}}, true},
        {"NO_PROXY names the host",
         {{"HTTPS_PROXY", "http://127.0.0.1:3128"}, {"NO_PROXY", "localhost"}},
         false},
    };
    for (const auto& proxied : rows) {
        const TinyProxy tinyproxy(3128, receiverPort);
        WebhookRow row{proxied.what, receiverAnswering(status("202 Accepted")),
                       "The webhook took <", proxied.settings};
        row.receiverPort = receiverPort;
        runRow(row);
        EXPECT_EQ(tinyproxy.log().find("CONNECT localhost:8443") != std::string::npos,
                  proxied.tunnelled)
            << tinyproxy.log();
    }
}

// With a spool, a call that may pass later waits there and `--deliver` makes it again with the
// same payload and webhook-id, signed afresh; a call refused for good is not kept.
TEST_F(WebhookEndToEnd, ACallThatMayPassWaitsInTheSpoolAndGoesAgainWithTheSameId) {
    const fs::path folder = secrets().folder / "retry-spool";
    fs::create_directories(folder);
    const Settings spooled = {{"FORMLETTER_SPOOL", folder.string()}};
    WebhookRow refused{
        "a 404 is not kept", receiverAnswering(status("404 Not Found")),
        "; the mail goes all the same. (localhost answered with the HTTP status 404)", spooled};
    runRow(refused);
    EXPECT_TRUE(fs::is_empty(folder / "new"));

    WebhookRow failing{"a 503 is kept", receiverAnswering(status("503 Service Unavailable")),
                       "; the call is queued, and the mail goes all the same. (localhost "
                       "answered with the HTTP status 503)",
                       spooled};
    const std::string first = runRow(failing);
    // Due now, not a minute after the post.
    std::vector<fs::path> kept(fs::directory_iterator(folder / "new"), fs::directory_iterator());
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream in(kept.front(), std::ios::binary);
    std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::size_t next = record.find("\r\nnext ");
    ASSERT_NE(next, std::string::npos) << record;
    record.replace(next + 7, record.find("\r\n", next + 2) - next - 7, "0");
    std::ofstream(kept.front(), std::ios::binary | std::ios::trunc) << record;

    ScriptedPeer receiver(receiverAnswering(status("204 No Content")));
    ProgramRequest deliver;
    deliver.program = "/usr/bin/env";
    deliver.arguments = {"-u", "GATEWAY_INTERFACE", "-u", "REQUEST_METHOD"};
    for (const std::string& part : programCommand()) {
        deliver.arguments.push_back(part);
    }
    deliver.arguments.push_back("--deliver");
    deliver.environment = {
        {"FORMLETTER_SPOOL", folder.string()},
        {"FORMLETTER_WEBHOOK_URL",
         "https://localhost:" + std::to_string(receiver.port()) + secrets().path},
        {"FORMLETTER_WEBHOOK_CA", peer_tls::certificates().authority},
        {"FORMLETTER_WEBHOOK_SECRET_FILE", secrets().file("secret")}};
    const ProgramRun run = runProgram(deliver);
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errorOutput;
    EXPECT_TRUE(run.output.starts_with("delivered <")) << run.output;
    EXPECT_NE(run.output.find("> to the webhook (localhost answered with the HTTP status 204)"),
              std::string::npos)
        << run.output;
    const std::string again = receiver.received();
    const auto bodyOf = [](const std::string& call) { return call.substr(call.find("\r\n\r\n")); };
    EXPECT_EQ(bodyOf(again), bodyOf(first));
    const auto idOf = [](const std::string& call) {
        const std::size_t at = call.find("\r\nwebhook-id: ");
        return at == std::string::npos ? "" : call.substr(at, call.find("\r\n", at + 2) - at);
    };
    EXPECT_FALSE(idOf(first).empty());
    EXPECT_EQ(idOf(again), idOf(first));
    EXPECT_EQ(verdictOn(again, "json", secrets().file("secret"), ""), "");
    EXPECT_TRUE(fs::is_empty(folder / "new"));
    EXPECT_TRUE(fs::is_empty(folder / "cur"));
}
