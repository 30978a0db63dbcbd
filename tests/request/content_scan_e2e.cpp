// The built program with a real content scanner beside its mail server: Debian's spamd and
// rspamd, each started on loopback with a minimal local configuration. The GTUBE string in a
// field is refused, or with the tag action arrives marked and readable; a plain message and one
// with a file pass whole, a file larger than spamd's client sends among them; the score
// setting moves the verdict; a scanner that is not there fails closed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "checks/content_scan.hpp"
#include "mail/attachment.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_scanner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string boundary = "----WebKitFormBoundaryq3Lx7TQmUuXkVZ1a";
const std::string thanks = "Location: /thanks.html\r\n\r\n";
const std::string refused = errorPage("403 Forbidden", cgiError("The spam check failed."));
const std::string notMade =
    errorPage("502 Bad Gateway", cgiError("The spam check could not be made."));

// A text file past the size that spamd's own client sends whole.
PostedFile largeFile() {
    std::string bytes;
    while (bytes.size() <= SPAMD_WHOLE_MESSAGE_SIZE) {
        bytes += "Twenty chairs, oak, delivered by May; the legs turned, the seats woven.\n";
    }
    return {"Upload", "filename=\"large.txt\"", "text/plain", bytes};
}

// The file's bytes as the mail carries them: base64 in lines of 76.
std::string asCarried(const PostedFile& file) {
    std::string lines;
    base64::append(lines, file.bytes, mail::BASE64_LINE_LENGTH);
    return lines;
}

FormFields formSaying(const std::string& message) {
    return {{"SMTP", "127.0.0.1"}, {"To", "sales@example.org"}, {"From", "ann@example.net"},
            {"Subject", "Quote"},  {"File", "/thanks.html"},    {"Message", message}};
}

struct ScanCase {
    const char* what;
    std::string message;
    Settings settings;
    std::vector<PostedFile> files;
    std::string page;
    bool mailed = false;
    bool tagged = false;
};

std::vector<ScanCase> scanCases() {
    const std::string plain = "Hello, could you send me a quote for twenty oak chairs? Ann";
    const std::string spam = std::string("Cheap offer: ") + GTUBE;
    const PostedFile notes{"Upload", "filename=\"notes.txt\"", "text/plain",
                           "Twenty chairs, oak, delivered by May.\n"};
    return {
        {"a plain message goes", plain, {}, {}, thanks, true, false},
        {"the GTUBE string is refused", spam, {}, {}, refused, false, false},
        {"the GTUBE string is refused when asked",
         spam,
         {{"FORMLETTER_SPAM_ACTION", "refuse"}},
         {},
         refused,
         false,
         false},
        {"with tag the GTUBE mail goes, marked",
         spam,
         {{"FORMLETTER_SPAM_ACTION", "tag"}},
         {},
         thanks,
         true,
         true},
        {"a score above GTUBE's lets it through",
         spam,
         {{"FORMLETTER_SPAM_SCORE", "5000"}},
         {},
         thanks,
         true,
         false},
        {"a score below a plain mail's refuses it",
         plain,
         {{"FORMLETTER_SPAM_SCORE", "-50"}},
         {},
         refused,
         false,
         false},
        {"a message with a file passes whole",
         plain,
         {{"FORMLETTER_ATTACHMENTS", "txt"}},
         {notes},
         thanks,
         true,
         false},
        // Past the size, the text is scanned alone: the GTUBE string in it still counts, and
        // the file still goes.
        {"the GTUBE string beside a large file is refused",
         spam,
         {{"FORMLETTER_ATTACHMENTS", "txt"}},
         {largeFile()},
         refused,
         false,
         false},
        {"a plain message with a large file passes whole",
         plain,
         {{"FORMLETTER_ATTACHMENTS", "txt"}},
         {largeFile()},
         thanks,
         true,
         false},
    };
}

ProgramRequest posting(const ScanCase& row, const Settings& scanner) {
    ProgramRequest request =
        ProgramRequest::posting(multipartBody(formSaying(row.message), row.files, boundary));
    request.environment = {{"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary},
                           {"REMOTE_ADDR", "192.0.2.7"},
                           {"FORMLETTER_LOG", "1"}};
    request.environment.insert(request.environment.end(), scanner.begin(), scanner.end());
    request.environment.insert(request.environment.end(), row.settings.begin(), row.settings.end());
    return request;
}

// Runs every case against one scanner, which takes some seconds to start.
void expectScannerVerdicts(RealScanner::Kind kind, const Settings& scanner) {
    const RealScanner running(kind);
    for (const ScanCase& row : scanCases()) {
        SCOPED_TRACE(row.what);
        const MailServer server;
        const ProgramRun run = runProgram(posting(row, scanner));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, row.page) << run.errorOutput;
        const std::vector<std::string> mails = server.messages();
        ASSERT_EQ(mails.size(), row.mailed ? 1U : 0U) << run.errorOutput;
        if (!row.mailed) {
            // The log gives the score and the rule that hit, for the GTUBE rows.
            EXPECT_NE(run.errorOutput.find("the score"), std::string::npos) << run.errorOutput;
            if (row.message.find(GTUBE) != std::string::npos) {
                EXPECT_NE(run.errorOutput.find("GTUBE"), std::string::npos) << run.errorOutput;
            }
            continue;
        }
        const std::string& mail = mails.front();
        // The body is wrapped: the GTUBE string stands on a line of its own.
        const bool spam = row.message.find(GTUBE) != std::string::npos;
        EXPECT_NE(mail.find(spam ? std::string(GTUBE) : row.message), std::string::npos) << mail;
        EXPECT_EQ(mail.find("Subject: [SPAM] Quote\r\n") != std::string::npos, row.tagged) << mail;
        EXPECT_EQ(mail.find("\r\nX-Spam-Status: Yes, score=") != std::string::npos, row.tagged)
            << mail;
        EXPECT_EQ(mail.find("\r\nX-Spam-Score: ") != std::string::npos, row.tagged) << mail;
        if (row.tagged) {
            EXPECT_NE(mail.find("GTUBE"), std::string::npos) << mail;
        } else {
            EXPECT_NE(mail.find("Subject: Quote\r\n"), std::string::npos) << mail;
        }
        for (const PostedFile& file : row.files) {
            EXPECT_NE(mail.find("\r\n\r\n" + asCarried(file) + "\r\n--"), std::string::npos)
                << file.fileParameter << "\n"
                << mail.substr(0, 4096);
        }
    }
}

TEST(ContentScanEndToEnd, SpamdJudgesTheFinishedMail) {
    expectScannerVerdicts(RealScanner::Kind::spamd, {{"FORMLETTER_SPAMD", "127.0.0.1"}});
}

TEST(ContentScanEndToEnd, RspamdJudgesTheFinishedMail) {
    expectScannerVerdicts(RealScanner::Kind::rspamd,
                          {{"FORMLETTER_RSPAMD", "http://127.0.0.1:11333"}});
}

// No scanner listens: nothing is sent, and the log names the scanner.
TEST(ContentScanEndToEnd, AScannerThatIsNotThereFailsClosed) {
    const std::pair<const char*, const char*> scanners[] = {
        {"FORMLETTER_SPAMD", "127.0.0.1:7830"},
        {"FORMLETTER_RSPAMD", "http://127.0.0.1:11433"},
    };
    for (const auto& [name, value] : scanners) {
        SCOPED_TRACE(name);
        const MailServer server;
        const ProgramRun run = runProgram(posting(scanCases().front(), {{name, value}}));
        EXPECT_EQ(run.output, notMade);
        EXPECT_TRUE(server.messages().empty());
        EXPECT_NE(
            run.errorOutput.find(std::string(name) == "FORMLETTER_SPAMD" ? "spamd:" : "rspamd:"),
            std::string::npos)
            << run.errorOutput;
    }
}

// The link limit is counted over the visitor's fields before any scanner is asked: none
// listens here, so a form that reached the scan would get 502 instead.
TEST(ContentScanEndToEnd, TooManyLinksAreRefusedBeforeTheScan) {
    const struct {
        const char* message;
        std::string page;
    } cases[] = {
        {"See www.example.org/chairs", notMade},
        {"See www.example.org and https://example.net/offer", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const MailServer server;
        const ScanCase row{"",    c.message, {{"FORMLETTER_MAX_LINKS", "1"}}, {}, c.page,
                           false, false};
        const ProgramRun run = runProgram(posting(row, {{"FORMLETTER_SPAMD", "127.0.0.1:7830"}}));
        EXPECT_EQ(run.output, c.page) << run.errorOutput;
        EXPECT_TRUE(server.messages().empty());
        if (c.page == refused) {
            EXPECT_NE(run.errorOutput.find("links: the form holds 2 links, more than 1"),
                      std::string::npos)
                << run.errorOutput;
        }
    }
}

// One form mailed beside the scripted peer in spamd's place, which gives `verdict`'s Spam
// line: the one mail that went, and the message the scanner was sent, its SPAMC head left
// out (and checked against the message's length).
struct BesideScriptedSpamd {
    std::string mail;
    std::string scanned;
};

BesideScriptedSpamd mailedBesideScriptedSpamd(const ScanCase& row, const std::string& verdict) {
    const MailServer server;
    ScriptedPeer scanner(PeerScript()
                             .awaitRequest()
                             .reply("SPAMD/1.1 0 EX_OK\r\nSpam: " + verdict + "\r\n\r\n")
                             .hangUp());
    const ProgramRun run = runProgram(
        posting(row, {{"FORMLETTER_SPAMD", "127.0.0.1:" + std::to_string(scanner.port())}}));
    EXPECT_EQ(run.output, thanks) << run.errorOutput;
    const std::vector<std::string> mails = server.messages();
    EXPECT_EQ(mails.size(), 1U);
    const std::string sent = scanner.received();
    const std::size_t head = sent.find("\r\n\r\n");
    EXPECT_NE(head, std::string::npos) << sent.substr(0, 500);
    BesideScriptedSpamd result{mails.empty() ? "" : mails.front(),
                               head == std::string::npos ? "" : sent.substr(head + 4)};
    EXPECT_NE(sent.find("Content-length: " + std::to_string(result.scanned.size()) + "\r\n"),
              std::string::npos)
        << sent.substr(0, head);
    return result;
}

// Past the size that spamd's client sends whole the scanner gets the mail's header fields and
// its text alone, closed as a multipart is; the mail that goes carries the file.
TEST(ContentScanEndToEnd, AMailPastTheScannersSizeIsScannedWithoutItsFiles) {
    const ScanCase row{"",
                       "Hello, twenty chairs please.",
                       {{"FORMLETTER_ATTACHMENTS", "txt"}},
                       {largeFile()},
                       thanks,
                       true,
                       false};
    const auto [mail, scanned] = mailedBesideScriptedSpamd(row, "False ; 1.0 / 5.0");
    EXPECT_LT(scanned.size(), 4096U);
    // The same header fields as the mail that went, the text, and no file.
    EXPECT_EQ(scanned.substr(0, scanned.find("\r\n\r\n")), mail.substr(0, mail.find("\r\n\r\n")));
    EXPECT_NE(scanned.find("Hello, twenty chairs please."), std::string::npos) << scanned;
    EXPECT_EQ(scanned.find("large.txt"), std::string::npos) << scanned;
    EXPECT_TRUE(scanned.ends_with("--\r\n")) << scanned;
    EXPECT_NE(mail.find(asCarried(largeFile())), std::string::npos);
}

// The tagged mail is the one the scanner judged, byte for byte, its Date and Message-ID
// among them: only the Subject's prefix and the two fields after it are new.
TEST(ContentScanEndToEnd, ATaggedMailIsTheMailTheScannerSaw) {
    const ScanCase row{"", "Hello", {{"FORMLETTER_SPAM_ACTION", "tag"}}, {}, thanks, true, true};
    const auto [mail, scanned] = mailedBesideScriptedSpamd(row, "True ; 9.0 / 5.0");
    std::string expected = scanned;
    const std::string subject = "\r\nSubject: Quote\r\n";
    ASSERT_NE(expected.find(subject), std::string::npos) << expected;
    expected.replace(expected.find(subject), subject.size(),
                     "\r\nSubject: [SPAM] Quote\r\nX-Spam-Status: Yes, score=9.0 required=5.0\r\n"
                     "X-Spam-Score: 9.0\r\n");
    EXPECT_EQ(mail, expected);
}

// The protocols' edges, against the scripted peer in the scanner's place: each answer that
// cannot be trusted fails closed, and the scanner was sent the whole mail, its file included,
// with the visitor's address where the protocol has a place for it.
TEST(ContentScanEndToEnd, AnAnswerThatCannotBeTrustedFailsClosed) {
    const std::string ok = "SPAMD/1.1 0 EX_OK\r\n";
    const std::string http = "HTTP/1.1 ";
    const std::string json = "Content-Type: application/json\r\n";
    const std::string timedOut =
        errorPage("504 Gateway Timeout", cgiError("The spam check could not be made."));
    const struct {
        const char* what;
        bool spamd;
        PeerScript script;
        std::string page;
        const char* logged = "";  // in the log line
    } cases[] = {
        {"spamd answers EX_TEMPFAIL", true,
         PeerScript().awaitRequest().reply("SPAMD/1.1 75 EX_TEMPFAIL\r\n\r\n").hangUp(), notMade},
        {"spamd's answer is cut short", true,
         PeerScript()
             .awaitRequest()
             .reply(ok + "Content-length: 20\r\nSpam: True ; 9.0 / 5.0\r\n\r\nGTU")
             .hangUp(),
         notMade},
        {"spamd's Spam header comes twice", true,
         PeerScript()
             .awaitRequest()
             .reply(ok + "Spam: False ; 0.0 / 5.0\r\nSpam: True ; 9.0 / 5.0\r\n\r\n")
             .hangUp(),
         notMade},
        {"spamd hangs up unanswered", true, PeerScript().awaitRequest().hangUp(), notMade},
        {"spamd stays silent", true, PeerScript().awaitRequest().stall(), timedOut},
        {"spamd's plain verdict lets the mail go", true,
         PeerScript().awaitRequest().reply(ok + "Spam: False ; 1.0 / 5.0\r\n\r\n").hangUp(),
         thanks},
        {"rspamd names a member twice", false,
         PeerScript()
             .awaitRequest()
             .reply(http + "200 OK\r\n" + json +
                    "Content-Length: 40\r\n\r\n{\"action\":\"reject\",\"action\":\"no action\"}")
             .hangUp(),
         notMade,
         "rspamd: the answer is not valid JSON: A JSON error happened: A member name is given "
         "twice"},
        {"rspamd redirects", false,
         PeerScript()
             .awaitRequest()
             .reply(http + "302 Found\r\nLocation: http://127.0.0.1/\r\nContent-Length: 0\r\n\r\n")
             .hangUp(),
         notMade},
        {"rspamd fails", false,
         PeerScript()
             .awaitRequest()
             .reply(http + "500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
             .hangUp(),
         notMade},
        {"rspamd's chunked verdict is read whole", false,
         PeerScript()
             .awaitRequest()
             .reply(http + "200 OK\r\n" + json +
                    "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"action\":\"rejec\r\n"
                    "10\r\nt\",\"score\":20.5}\r\n0\r\n\r\n")
             .hangUp(),
         refused},
        {"rspamd stays silent", false, PeerScript().awaitRequest().stall(), timedOut},
    };
    const PostedFile notes{"Upload", "filename=\"notes.txt\"", "text/plain",
                           "Twenty chairs, oak, delivered by May.\n"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MailServer server;
        ScriptedPeer scanner(c.script);
        const std::string address = "127.0.0.1:" + std::to_string(scanner.port());
        const ScanCase row{
            "",      "Hello", {{"FORMLETTER_ATTACHMENTS", "txt"}, {"FORMLETTER_TIMEOUT", "3"}},
            {notes}, c.page,  false,
            false};
        const ProgramRun run =
            runProgram(posting(row, {{c.spamd ? "FORMLETTER_SPAMD" : "FORMLETTER_RSPAMD",
                                      c.spamd ? address : "http://" + address}}));
        EXPECT_EQ(run.output, c.page) << run.errorOutput;
        EXPECT_NE(run.errorOutput.find(c.logged), std::string::npos) << run.errorOutput;
        EXPECT_EQ(server.messages().size(), c.page == thanks ? 1U : 0U);
        if (c.page == timedOut) {
            continue;  // a stalled peer's bytes would come only after its patience ran out
        }
        const std::string sent = scanner.received();
        EXPECT_TRUE(
            sent.starts_with(c.spamd ? "SYMBOLS SPAMC/1.5\r\n" : "POST /checkv2 HTTP/1.1\r\n"))
            << sent;
        EXPECT_NE(sent.find("VHdlbnR5IGNoYWlycywgb2FrLCBkZWxpdmVyZWQgYnkgTWF5Lgo="),
                  std::string::npos);
        if (!c.spamd) {
            for (const char* header :
                 {"\r\nIP: 192.0.2.7\r\n", "\r\nFrom: ann@example.net\r\n",
                  "\r\nRcpt: sales@example.org\r\n", "\r\nHelo: ", "\r\nQueue-Id: <"}) {
                EXPECT_NE(sent.find(header), std::string::npos) << header;
            }
        }
    }
}

}  // namespace
