// The built program with a CAPTCHA set, against a scripted siteverify peer that speaks HTTPS
// with a certificate of the test CA, and the scripted mail server on 127.0.0.1:25: what the
// provider's answers, a broken transport and wrong certificates lead to, what the peer
// received, that no mail server hears of a refused form, and that neither the secret nor the
// token appears anywhere the program writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/tls/peer_tls.hpp"

namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

// A secret and a token of this run's own, so that a find of either anywhere means a leak.
struct Secrets {
    // The folder's random name keeps runs from sharing files, and both files hold the same secret,
    // so a row that fails on "shared" fails over the file's mode and not its content. The newline
    // after the secret must not reach the provider: runRow compares the body with the bare secret.
    Secrets() {
        std::random_device random;
        secret = "0x4AAA-secret-" + std::to_string(random()) + std::to_string(random());
        // The plus, slash and equals sign make the encoded token differ from the raw one:
        // "XXXX.token+12/34=" becomes "XXXX.token%2B12%2F34%3D". That is why runRow looks for both
        // forms in what the program wrote.
        token = "XXXX.token+" + std::to_string(random()) + "/" + std::to_string(random()) + "=";
        folder = fs::temp_directory_path() / ("formletter-captcha-e2e-" + std::to_string(random()));
        fs::create_directory(folder);
        write("secret", secret + "\n", fs::perms::owner_read | fs::perms::owner_write);
        write("shared", secret + "\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    // The error_code overload keeps a failed removal from throwing, since an exception leaving a
    // destructor would end the test program.
    ~Secrets() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string path(const char* name) const { return (folder / name).string(); }
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before the mode changes. The mode replaces the whole set of permissions instead of adding to
    // it.
    void write(const char* name, const std::string& content, fs::perms mode) {
        std::ofstream(folder / name, std::ios::binary) << content;
        fs::permissions(folder / name, mode);
    }

    std::string secret;
    std::string token;
    fs::path folder;
};

// Made on first use and kept until the process exits, so the form, the secret file and the
// expected bodies of all tests here agree on one secret and one token.
const Secrets& secrets() {
    static const Secrets made;
    return made;
}

// The token as the body carries it, form-encoded.
std::string encoded(const std::string& text) {
    // Unreserved characters pass unchanged and every other byte becomes a percent sign and two
    // upper-case hex digits. A plus is 0x2B, so its high half gives 2 and its low half B. The
    // casts matter for bytes above 127: where char is signed they would be negative, which isalnum
    // does not allow and which would index before the digits.
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
            c == '~') {
            out += c;
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += '%';
            out += digits[static_cast<unsigned char>(c) >> 4];
            out += digits[static_cast<unsigned char>(c) & 15];
        }
    }
    return out;
}

// The length is counted from the text itself, so the reader can tell a complete body from one cut
// short without waiting for the close.
std::string json200(const std::string& json) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n" + json;
}

// The usual provider: it completes TLS with the certificate for localhost, waits for the request,
// answers and closes. An empty answer makes it close without a byte of HTTP, which also serves
// rows where nobody should connect.
PeerScript siteverify(const std::string& answer) {
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    PeerScript script;
    script.startTLS(certificates.localhost, certificates.localhostKey)
        .awaitRequest()
        .reply(answer)
        .hangUp();
    return script;
}

// The scripted answer is a success on purpose: if the program accepted the certificate after all,
// the form would be mailed and the row would fail on its page.
PeerScript withCertificate(const std::string& certificate, const std::string& key) {
    PeerScript script;
    script.startTLS(certificate, key).awaitRequest().reply(json200("{\"success\":true}"));
    return script;
}

// What the visitor gets for each result; pageFor turns it into the exact page. Only mailed goes
// with exit status 0.
enum class Outcome { mailed, refused, notMade, timedOut, invalid };

// The rows are filled by position, so the order of the fields is part of how the tests are
// written: a new field belongs after those the tests list. The last two are set by name on the
// finished row. A row can run only once, because runRow moves its peer out.
struct CaptchaRow {
    const char* what;
    PeerScript peer;
    Outcome outcome;
    std::string logged;  // a part of the log line; empty for a mailed form
    // Added after the usual environment, so an entry here is meant to replace a default of the
    // same name. A value may hold "(port)" for the provider's port, which is not known until the
    // provider listens.
    Settings settings = {};
    // How far the provider gets: a whole request, a TLS handshake that fails, or nothing.
    enum class Reach { request, failedHandshake, nothing } reach = Reach::request;
    FormFields form = {};  // empty: the usual one, with the token
    int providerPort = 0;  // 0: any free one
    // The provider's host in the URL: "[::1]" has it listen on ::1 alone.
    std::string providerHost = "localhost";
    std::string remoteAddress = "203.0.113.7";  // REMOTE_ADDR
};

const char* const thanks = "Location: /thanks.html\r\n\r\n";

// A check that was not made and one that timed out share their text and differ in the status line
// alone. The invalid case leaves the switch for the last return, so every path returns a page.
std::string pageFor(Outcome outcome) {
    switch (outcome) {
        case Outcome::mailed:
            return thanks;
        case Outcome::refused:
            return errorPage("403 Forbidden", cgiError("The spam check failed."));
        case Outcome::notMade:
            return errorPage("502 Bad Gateway", cgiError("The spam check could not be made."));
        case Outcome::timedOut:
            return errorPage("504 Gateway Timeout", cgiError("The spam check could not be made."));
        case Outcome::invalid:
            break;
    }
    return errorPage("500 Internal Server Error", cgiError("The operator settings are not valid."));
}

// The token has to stay the last field: the tests for a missing, empty or overlong token change it
// through pop_back and back.
FormFields usualForm(const char* tokenField = "cf-turnstile-response") {
    return {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"}, {"From", "from@example.org"},
            {"Subject", "Hello"},         {"File", "/thanks.html"}, {"Message", "Hi"},
            {tokenField, secrets().token}};
}

// Plays one row: starts both peers, runs the program, then compares page, exit status, log, mail
// and the provider's request. The mail server takes the fixed port 25, so two rows cannot run at
// the same time.
void runRow(CaptchaRow& row) {
    SCOPED_TRACE(row.what);
    const peer_socket::Loopback family =
        row.providerHost == "[::1]" ? peer_socket::Loopback::ipv6 : peer_socket::Loopback::ipv4;
    // The provider must be listening before the URL is built, since port 0 leaves the choice of
    // port to the system and only port() tells which one it became.
    ScriptedPeer provider(std::move(row.peer), row.providerPort, family);
    ScriptedPeer mailServer(PeerScript::acceptingEverything(), 25);
    const std::string port = std::to_string(provider.port());
    ProgramRequest request =
        ProgramRequest::posting(formBody(row.form.empty() ? usualForm() : row.form));
    request.environment = {
        {"FORMLETTER_CAPTCHA", "turnstile"},
        {"FORMLETTER_CAPTCHA_SECRET_FILE", secrets().path("secret")},
        {"FORMLETTER_CAPTCHA_URL", "https://" + row.providerHost + ":" + port + "/siteverify"},
        {"FORMLETTER_CAPTCHA_CA", peer_tls::certificates().authority},
        {"FORMLETTER_LOG", "1"},
        {"REMOTE_ADDR", row.remoteAddress}};
    for (auto [name, value] : row.settings) {
        if (const std::size_t at = value.find("(port)"); at != std::string::npos) {
            value.replace(at, 6, port);
        }
        request.environment.emplace_back(name, value);
    }
    const ProgramRun run = runProgram(request);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, pageFor(row.outcome));
    EXPECT_EQ(run.exitStatus, row.outcome == Outcome::mailed ? 0 : 1);
    if (row.outcome == Outcome::mailed) {
        // The ending shows a message completed with its dot line and a session closed by QUIT, so
        // the searches below look at a whole mail.
        const std::string mail = mailServer.received();
        EXPECT_TRUE(mail.ends_with("\r\n.\r\nQUIT\r\n"));
        EXPECT_EQ(mail.find(secrets().token), std::string::npos) << "the token went into the mail";
        // No other field of the form contains this word, so a find means that the name of the
        // token's field was copied into the mail.
        EXPECT_EQ(mail.find("response"), std::string::npos) << mail;
        // The one line is the mail's own; nothing of the check is logged.
        EXPECT_TRUE(run.errorOutput.starts_with("formletter: [client " + row.remoteAddress +
                                                "] Mailed to to@example.org as <"))
            << run.errorOutput;
        EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1);
    } else {
        // Stronger than finding no mail: the program must not even open a connection to the mail
        // server before the check has passed.
        EXPECT_FALSE(mailServer.wasConnected());
        EXPECT_NE(run.errorOutput.find(row.logged), std::string::npos) << run.errorOutput;
    }
    // Checked for every outcome, before the early returns below, because error pages and log lines
    // are where a value is most easily quoted.
    for (const std::string* written : {&run.output, &run.errorOutput}) {
        EXPECT_EQ(written->find(secrets().secret), std::string::npos) << *written;
        EXPECT_EQ(written->find(secrets().token), std::string::npos) << *written;
        EXPECT_EQ(written->find(encoded(secrets().token)), std::string::npos) << *written;
    }
    if (row.reach == CaptchaRow::Reach::nothing) {
        EXPECT_FALSE(provider.wasConnected());
        return;
    }
    if (row.reach == CaptchaRow::Reach::failedHandshake) {
        // OpenSSL refuses within the handshake, SChannel right after it: no request either way.
        EXPECT_EQ(provider.received(), "");
        return;
    }
    // Asked first, since it also ends a peer that stalls.
    EXPECT_TRUE(provider.wasConnected());
    const std::string received = provider.received();
    const std::size_t headEnd = received.find("\r\n\r\n");
    // Without a blank line the offsets below would start from npos, and npos + 4 wraps round to 3,
    // giving a body cut from the request line. ASSERT leaves this row only; the next one still
    // runs.
    ASSERT_NE(headEnd, std::string::npos) << received;
    // Two bytes more keep the line end of the last header, so the searches for whole header lines
    // work wherever a header stands. The body starts after all four bytes.
    const std::string head = received.substr(0, headEnd + 2);
    const std::string body = received.substr(headEnd + 4);
    EXPECT_TRUE(head.starts_with("POST /siteverify HTTP/1.1\r\nHost: " + row.providerHost + ":" +
                                 port + "\r\n"))
        << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // Comparing the whole body fixes the order of the fields and rules out extra ones. An IPv4
    // address passes the encoding unchanged, while 2001:db8::7 is expected as 2001%3Adb8%3A%3A7.
    EXPECT_EQ(body, "secret=" + encoded(secrets().secret) + "&response=" +
                        encoded(secrets().token) + "&remoteip=" + encoded(row.remoteAddress));
}

// Takes the rows by value because running them uses up their peers. The skip returns from this
// function alone, so a test should have nothing left to check after calling it.
void runRows(std::vector<CaptchaRow> rows) {
    if (!programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has no TLS";
    }
    for (CaptchaRow& row : rows) {
        runRow(row);
    }
}

}  // namespace

TEST(CaptchaEndToEnd, TheProvidersVerdictDecides) {
    const Settings hostnames = {{"FORMLETTER_CAPTCHA_HOSTNAMES", "www.example.org, example.org"}};
    std::vector<CaptchaRow> rows;
    rows.push_back({"success", siteverify(json200(R"({"success":true,"error-codes":[]})")),
                    Outcome::mailed, ""});
    rows.push_back(
        {"failure with error-codes",
         siteverify(json200(
             R"({"success":false,"error-codes":["invalid-input-response","timeout-or-duplicate"]})")),
         Outcome::refused,
         "(CAPTCHA: the provider refused the token: error-codes "
         "invalid-input-response, timeout-or-duplicate)"});
    // The answer's capitals differ from the setting, and the matching name stands second in the
    // list after a space: hostnames compare without regard to case and the list's spaces do not
    // count.
    rows.push_back({"a listed hostname",
                    siteverify(json200(R"({"success":true,"hostname":"Example.ORG"})")),
                    Outcome::mailed, "", hostnames});
    rows.push_back({"a wrong hostname",
                    siteverify(json200(R"({"success":true,"hostname":"evil.test"})")),
                    Outcome::refused, "the hostname evil.test is not listed", hostnames});
    // Once hostnames are set, an answer that names none is refused, not let through as having
    // nothing to compare.
    rows.push_back({"no hostname when hostnames are set",
                    siteverify(json200(R"({"success":true})")), Outcome::refused, "no hostname",
                    hostnames});
    rows.push_back({"a v3 score above the threshold",
                    siteverify(json200(R"({"success":true,"score":0.9,"action":"contact"})")),
                    Outcome::mailed, ""});
    // The threshold itself is enough: with no setting 0.5 is taken, while 0.3 in the next row is
    // not.
    rows.push_back({"a v3 score at the threshold",
                    siteverify(json200(R"({"success":true,"score":0.5})")), Outcome::mailed, ""});
    rows.push_back({"a v3 score below the threshold",
                    siteverify(json200(R"({"success":true,"score":0.3})")), Outcome::refused,
                    "the score 0.3 is below the lowest taken"});
    // A score of 0.7 would pass without the setting, since 0.5 does, so this refusal can only come
    // from the operator's 0.75.
    rows.push_back({"a score below a threshold of the operator's",
                    siteverify(json200(R"({"success":true,"score":0.7})")), Outcome::refused,
                    "the score 0.7 is below", Settings{{"FORMLETTER_CAPTCHA_MIN_SCORE", "0.75"}}});
    rows.push_back({"the action asked for",
                    siteverify(json200(R"({"success":true,"score":0.9,"action":"contact"})")),
                    Outcome::mailed, "", Settings{{"FORMLETTER_CAPTCHA_ACTION", "contact"}}});
    rows.push_back({"a wrong action",
                    siteverify(json200(R"({"success":true,"score":0.9,"action":"login"})")),
                    Outcome::refused, "the action login is not the one asked for",
                    Settings{{"FORMLETTER_CAPTCHA_ACTION", "contact"}}});
    // A reader that let the last value win would mail this form. A repeated name makes the answer
    // unreadable, which gives the 502 page and not a refusal, as does the string in the next row.
    rows.push_back({"success named twice",
                    siteverify(json200(R"({"success":false,"success":true})")), Outcome::notMade,
                    "the answer is not valid JSON"});
    rows.push_back({"success as a string", siteverify(json200(R"({"success":"true"})")),
                    Outcome::notMade, "not an object with a true or false success"});
    runRows(std::move(rows));
}

TEST(CaptchaEndToEnd, ABrokenTransportIsNoVerdict) {
    // The chunks cut the word success in two: 5 bytes hold {"suc and hexadecimal b, 11 bytes,
    // holds the rest. The second size line also carries an extension, which has to be skipped for
    // the JSON to come out whole.
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
        "5\r\n{\"suc\r\nb;ext=1\r\ncess\":true}\r\n0\r\n\r\n";
    std::vector<CaptchaRow> rows;
    rows.push_back({"a chunked answer", siteverify(chunked), Outcome::mailed, ""});
    rows.push_back({"a 500",
                    siteverify("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"),
                    Outcome::notMade, "the HTTP status 500"});
    // The text is exactly 27 bytes long, so the body is complete and only its content is at fault.
    rows.push_back({"an HTML page in place of JSON",
                    siteverify("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 27"
                               "\r\n\r\n<html><body>Hi</body></html"),
                    Outcome::notMade, "the answer is not valid JSON"});
    // With no Content-Length the size shows only while reading, so the limit must act then. The
    // JSON is well formed and says success, which leaves its size as the one reason to reject it.
    rows.push_back({"a 1 MiB answer",
                    siteverify("HTTP/1.1 200 OK\r\n\r\n{\"success\":true,\"x\":\"" +
                               std::string(1024 * 1024, 'a') + "\"}"),
                    Outcome::notMade, "the body passes its limit"});
    // Only 13 of the 40 promised bytes come before the close.
    rows.push_back({"a close in the middle of the answer",
                    siteverify("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"success\":tr"),
                    Outcome::notMade, "the server closed before the end of the body"});
    rows.push_back({"a close before any answer", siteverify(""), Outcome::notMade,
                    "the server closed before the end of the head"});
    // One of 20 promised bytes arrives and the connection stays open, so only the program's own
    // time limit can end the wait. This gives the 504 page, where a close gives the 502 one.
    PeerScript stall;
    stall.startTLS(peer_tls::certificates().localhost, peer_tls::certificates().localhostKey)
        .awaitRequest()
        .reply("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{")
        .stall();
    rows.push_back({"a stall past the limit", std::move(stall), Outcome::timedOut,
                    "time-out waiting for the answer"});
    runRows(std::move(rows));
}

TEST(CaptchaEndToEnd, OnlyATrustedCertificateForTheHostIsTaken) {
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    std::vector<CaptchaRow> rows;
    // Just the ": TLS: " part of the log is compared, since the reason after it is worded by the
    // TLS library in use.
    rows.push_back({"an untrusted certificate",
                    withCertificate(certificates.stranger, certificates.strangerKey),
                    Outcome::notMade, ": TLS: "});
    rows.push_back({"a certificate for another name",
                    withCertificate(certificates.otherName, certificates.otherNameKey),
                    Outcome::notMade, ": TLS: "});
    // With no CA file the system's store decides, and it holds no CA of the tests.
    rows.push_back({"the system's store knows no test CA",
                    withCertificate(certificates.localhost, certificates.localhostKey),
                    Outcome::notMade,
                    ": TLS: ",
                    {{"FORMLETTER_CAPTCHA_CA", ""}}});
    // Set before any row runs, as the default reach would have runRow look for a whole request
    // that never comes.
    for (CaptchaRow& row : rows) {
        row.reach = CaptchaRow::Reach::failedHandshake;
    }
    if (!programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has no TLS";
    }
    for (CaptchaRow& row : rows) {
        // The peer's handshake fails; it never reads a request.
        runRow(row);
    }
}

// A provider at an IPv6 literal is reached over IPv6 and its certificate checked for the
// address; a visitor's IPv6 address is logged and passed on as it came.
TEST(CaptchaEndToEnd, AnIpv6ProviderAndAnIpv6VisitorAreTakenAsWritten) {
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    std::vector<CaptchaRow> rows;
    rows.push_back(
        {"a provider at [::1]", siteverify(json200(R"({"success":true})")), Outcome::mailed, ""});
    // The URL, the expected Host header and the address family of the listener all follow from
    // this one field, so the brackets are needed in it.
    rows.back().providerHost = "[::1]";
    rows.back().remoteAddress = "2001:db8::7";
    rows.push_back({"a provider at [::1] with a certificate for a name alone",
                    withCertificate(certificates.otherName, certificates.otherNameKey),
                    Outcome::notMade, ": TLS: "});
    rows.back().providerHost = "[::1]";
    rows.back().reach = CaptchaRow::Reach::failedHandshake;
    runRows(std::move(rows));
}

// All four forms are refused with the 403 page before any connection to the provider. The last one
// carries a good token under the field of another provider, which counts as no token while
// turnstile is set.
TEST(CaptchaEndToEnd, AFormWithoutAGoodTokenNeverReachesTheProvider) {
    FormFields noToken = usualForm();
    noToken.pop_back();
    FormFields emptyToken = usualForm();
    emptyToken.back().second = "";
    FormFields longToken = usualForm();
    longToken.back().second = std::string(2049, 't');
    FormFields anotherProvidersField = usualForm("g-recaptcha-response");
    std::vector<CaptchaRow> rows;
    rows.push_back({"no token",
                    siteverify(""),
                    Outcome::refused,
                    "the form carries no cf-turnstile-response",
                    {},
                    CaptchaRow::Reach::nothing,
                    noToken});
    rows.push_back({"an empty token",
                    siteverify(""),
                    Outcome::refused,
                    "the form carries no cf-turnstile-response",
                    {},
                    CaptchaRow::Reach::nothing,
                    emptyToken});
    rows.push_back({"a token of 2049 bytes",
                    siteverify(""),
                    Outcome::refused,
                    "longer than any token",
                    {},
                    CaptchaRow::Reach::nothing,
                    longToken});
    rows.push_back({"another provider's field",
                    siteverify(""),
                    Outcome::refused,
                    "the form carries no cf-turnstile-response",
                    {},
                    CaptchaRow::Reach::nothing,
                    anotherProvidersField});
    runRows(std::move(rows));
}

TEST(CaptchaEndToEnd, WrongSettingsAreTheOperatorsToMend) {
    std::vector<CaptchaRow> rows;
    // Every such row expects the 500 page and no connection to the provider or the mail server:
    // settings are judged before anything is sent. The lambda adds to rows by reference, so it
    // must not outlive that vector.
    const auto invalid = [&rows](const char* what, Settings settings, const char* logged) {
        rows.push_back({what, siteverify(""), Outcome::invalid, logged, std::move(settings),
                        CaptchaRow::Reach::nothing});
    };
    invalid("an unknown provider", {{"FORMLETTER_CAPTCHA", "recaptcha3"}},
            "FORMLETTER_CAPTCHA: \"recaptcha3\" is not turnstile, hcaptcha or recaptcha");
    // An empty value counts as not set, here and in the next row, so each of the two settings is
    // reported as lacking the other.
    invalid("no secret file", {{"FORMLETTER_CAPTCHA_SECRET_FILE", ""}},
            "FORMLETTER_CAPTCHA: set without FORMLETTER_CAPTCHA_SECRET_FILE");
    invalid("no provider", {{"FORMLETTER_CAPTCHA", ""}},
            "FORMLETTER_CAPTCHA_SECRET_FILE: set without FORMLETTER_CAPTCHA");
    // The expected text stops before the port, which can differ from run to run.
    invalid("a URL that is not https", {{"FORMLETTER_CAPTCHA_URL", "http://localhost:(port)/"}},
            "FORMLETTER_CAPTCHA_URL: \"http://localhost:");
    invalid("a score above 1", {{"FORMLETTER_CAPTCHA_MIN_SCORE", "5"}},
            "FORMLETTER_CAPTCHA_MIN_SCORE: \"5\" is not a decimal number from 0 to 1");
    invalid("a score that is no number", {{"FORMLETTER_CAPTCHA_MIN_SCORE", "0,5"}},
            "FORMLETTER_CAPTCHA_MIN_SCORE: \"0,5\" is not a decimal number from 0 to 1");
    invalid("a CA file that is not there",
            {{"FORMLETTER_CAPTCHA_CA", "/nonexistent/formletter-ca.pem"}},
            "FORMLETTER_CAPTCHA_CA: /nonexistent/formletter-ca.pem");
    invalid("a proxy this program cannot use", {{"HTTPS_PROXY", "socks5://127.0.0.1:1080"}},
            ": not an http:// proxy's host and port");
    // The row makes sense only where the program looks at file modes; elsewhere the shared file
    // would be accepted and the check would go on.
    if (programChecksFileModes()) {
        invalid("a secret file others may read",
                {{"FORMLETTER_CAPTCHA_SECRET_FILE", secrets().path("shared")}},
                "FORMLETTER_CAPTCHA_SECRET_FILE: ");
    }
    runRows(std::move(rows));
}

// Written out without runRow, whose expected body has a remoteip and no sitekey. REMOTE_ADDR is
// not among the settings here, so the body expected below ends with the site key.
TEST(CaptchaEndToEnd, HCaptchaAlsoGetsTheSiteKeyAndItsCopyStaysOutOfTheMail) {
    if (!programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has no TLS";
    }
    ScriptedPeer provider(siteverify(json200(R"({"success":true})")));
    ScriptedPeer mailServer(PeerScript::acceptingEverything(), 25);
    FormFields form = usualForm("h-captcha-response");
    // The hCaptcha widget fills this second field with the same token for pages written for
    // reCAPTCHA, so both fields have to be kept out of the mail.
    form.emplace_back("g-recaptcha-response", secrets().token);
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = {
        {"FORMLETTER_CAPTCHA", "hcaptcha"},
        {"FORMLETTER_CAPTCHA_SECRET_FILE", secrets().path("secret")},
        {"FORMLETTER_CAPTCHA_SITEKEY", "10000000-ffff-ffff-ffff-000000000001"},
        {"FORMLETTER_CAPTCHA_URL",
         "https://localhost:" + std::to_string(provider.port()) + "/siteverify?v=1"},
        {"FORMLETTER_CAPTCHA_CA", peer_tls::certificates().authority}};
    const ProgramRun run = runProgram(request);
    EXPECT_EQ(run.output, thanks);
    const std::string received = provider.received();
    EXPECT_TRUE(received.starts_with("POST /siteverify?v=1 HTTP/1.1\r\n")) << received;
    // Starting the match at the blank line covers the entire body, so an additional field before,
    // between or after these would fail it.
    EXPECT_TRUE(received.ends_with("\r\n\r\nsecret=" + encoded(secrets().secret) +
                                   "&response=" + encoded(secrets().token) +
                                   "&sitekey=10000000-ffff-ffff-ffff-000000000001"))
        << received;
    const std::string mail = mailServer.received();
    EXPECT_EQ(mail.find(secrets().token), std::string::npos);
    // This is the common end of both field names, so one search covers the two.
    EXPECT_EQ(mail.find("captcha-response"), std::string::npos);
}

// The ports are fixed because the table and the expected CONNECT line spell them out. The
// provider's answer is a success in every row, so a failure can only come from the way there.
TEST(CaptchaEndToEnd, TheCheckGoesThroughTheProxyUnlessNoProxyNamesTheHost) {
    if (!programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has no TLS";
    }
    constexpr int providerPort = 8443;
    constexpr int proxyPort = 3128;
    const std::string tunnel = "CONNECT localhost:8443 HTTP/1.1";
    struct ProxyRow {
        const char* what;
        Settings settings;
        int tunnelsTo;  // the one port the proxy lets CONNECT reach
        Outcome outcome;
        std::string logged;
        // Whether the proxy's log shows the CONNECT line, which it also does for a tunnel the
        // proxy then refuses.
        bool tunnelled;
    };
    const std::string proxy = "http://127.0.0.1:3128";
    // The entry "calhost" is the tail of localhost but not a name of its own within it, so it must
    // not exempt the host. For the refusal the proxy allows 443 alone while the program asks for
    // 8443. In the last row the program is sent to port 1, so the proxy on 3128 hears nothing.
    const ProxyRow rows[] = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy}}, providerPort, Outcome::mailed, "", true},
        {"https_proxy without a scheme",
         {{"https_proxy", "127.0.0.1:3128"}},
         providerPort,
         Outcome::mailed,
         "",
         true},
        {"NO_PROXY names the host",
         {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "example.org, localhost"}},
         providerPort,
         Outcome::mailed,
         "",
         false},
        {"NO_PROXY is *",
         {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "*"}},
         providerPort,
         Outcome::mailed,
         "",
         false},
        {"NO_PROXY names another host",
         {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "calhost"}},
         providerPort,
         Outcome::mailed,
         "",
         true},
        {"the proxy refuses the tunnel",
         {{"HTTPS_PROXY", proxy}},
         443,
         Outcome::notMade,
         "the proxy 127.0.0.1:3128 answered HTTP/1.",
         true},
        {"no proxy listens",
         {{"HTTPS_PROXY", "http://127.0.0.1:1"}},
         providerPort,
         Outcome::notMade,
         "127.0.0.1 port 1",
         false},
    };
    for (const ProxyRow& row : rows) {
        SCOPED_TRACE(row.what);
        // A new proxy for each row, so its log cannot hold a CONNECT from an earlier one.
        const TinyProxy tinyproxy(proxyPort, row.tunnelsTo);
        // In the rows that fail, the program must not fall back to a direct connection, so the
        // provider is expected to see nobody.
        const bool answered = row.outcome == Outcome::mailed;
        CaptchaRow captcha{
            row.what,     siteverify(json200(R"({"success":true})")),
            row.outcome,  row.logged,
            row.settings, answered ? CaptchaRow::Reach::request : CaptchaRow::Reach::nothing,
            {},           providerPort};
        runRow(captcha);
        EXPECT_EQ(tinyproxy.log().find(tunnel) != std::string::npos, row.tunnelled)
            << tinyproxy.log();
    }
}
