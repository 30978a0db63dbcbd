// The built program against a real Postfix set up as a site's own mail server: a domain entry
// in FORMLETTER_RECIPIENTS keeps the old routing forms, which this server would relay, from
// reaching it at all, and the mail it does take arrives in the Maildir as the form gave it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "net/socket.hpp"
#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const Settings siteDomainOnly = {{"FORMLETTER_RECIPIENTS", "*@example.org"}};

// The routed forms that Postfix, by default, turns into mail for eve@evil.test or that hide
// a route in the local part.
const char* const routedForms[] = {
    "eve%evil.test@example.org",
    "evil.test!eve@example.org",
    "@evil.test:eve@example.org",
};

// Each case starts a Postfix of its own. Where none can run at all (a user's namespace, not
// root's) the case says why and is skipped; a root without the package fails at the start.
class RealPostfixCase : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealPostfix::runsAsRoot()) {
            GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
        }
    }
};

struct Message {
    std::vector<std::string> headers;  // each header line, continuation lines joined with LF
    std::string body;
};

// Splits a delivered message at its first empty line into header fields and body.
Message parsed(const std::string& delivered) {
    Message message;
    const std::size_t end = delivered.find("\n\n");
    const std::string head = delivered.substr(0, end == std::string::npos ? delivered.size() : end);
    message.body = end == std::string::npos ? "" : delivered.substr(end + 2);
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        if (!message.headers.empty() && (line.starts_with(" ") || line.starts_with("\t"))) {
            message.headers.back() += "\n" + line;
        } else {
            message.headers.push_back(line);
        }
    }
    return message;
}

// The headers that begin with `name`, in order.
std::vector<std::string> headersNamed(const Message& message, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& header : message.headers) {
        if (header.starts_with(name)) {
            found.push_back(header);
        }
    }
    return found;
}

// The position of the first header that equals `line`, or that matches it as a pattern.
std::ptrdiff_t positionOf(const Message& message, const std::regex& line) {
    for (std::size_t i = 0; i < message.headers.size(); ++i) {
        if (std::regex_match(message.headers[i], line)) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

const std::string thanks = "Location: /thanks.html\r\n\r\n";

}  // namespace

TEST_F(RealPostfixCase, TheRoutedFormsAreRefusedBeforeAnythingReachesTheQueue) {
    RealPostfix postfix;
    for (const char* recipient : routedForms) {
        SCOPED_TRACE(recipient);
        const ProgramRun run = postfix.submit(RealPostfix::formTo(recipient), siteDomainOnly);
        EXPECT_EQ(run.output, errorPage("403 Forbidden", cgiError("Recipient not allowed.")));
        EXPECT_EQ(run.exitStatus, 1);
    }
    // The recipient list is held against the form before any connection: Postfix never hears
    // of these forms. smtpd logs "connect from" for every client and "ID: client=" when a
    // mail transaction opens a queue file; neither is there.
    EXPECT_EQ(postfix.log().find("connect from"), std::string::npos) << postfix.log();
    EXPECT_TRUE(postfix.queued().empty());
    EXPECT_TRUE(postfix.delivered().empty());
    EXPECT_EQ(postfix.log().find(": client="), std::string::npos) << postfix.log();
}

// Why the refusal matters: with no setting, the same server takes the percent hack and the
// bang path from its trusted client and queues them for eve@evil.test.
TEST_F(RealPostfixCase, WithoutTheSettingThisServerWouldRelayThePercentHackAndTheBangPath) {
    RealPostfix postfix;
    for (const char* recipient : {routedForms[0], routedForms[1]}) {
        SCOPED_TRACE(recipient);
        const ProgramRun run = postfix.submit(RealPostfix::formTo(recipient));
        EXPECT_EQ(run.output, thanks);
        EXPECT_EQ(run.exitStatus, 0);
    }
    // Delivery out of the namespace fails and the mail waits in the queue, with qmgr's line.
    EXPECT_TRUE(postfix.awaitLog("to=<eve@evil.test>, orig_to=<eve%evil.test@example.org>"))
        << postfix.log();
    EXPECT_TRUE(postfix.awaitLog("to=<eve@evil.test>, orig_to=<evil.test!eve@example.org>"))
        << postfix.log();
    EXPECT_TRUE(postfix.delivered().empty());
}

TEST_F(RealPostfixCase, APlainSubAddressArrivesInTheMaildirAsTheFormGaveIt) {
    RealPostfix postfix;
    // Lines that begin with '.', one that is only ".", go dot-stuffed on the wire.
    const FormFields form = withField(RealPostfix::formTo("first.last+tag@example.org"), "Message",
                                      "one\r\n.\r\n.two\r\n..three\r\n...");
    const ProgramRun run = postfix.submit(form, siteDomainOnly);
    ASSERT_EQ(run.output, thanks) << postfix.log();
    EXPECT_EQ(run.exitStatus, 0);

    const std::vector<std::string> delivered = postfix.awaitDelivered(1);
    ASSERT_EQ(delivered.size(), 1u) << postfix.log();
    const Message message = parsed(delivered[0]);
    EXPECT_EQ(message.body, "Message: one\n.\n.two\n..three\n...\n\n\n");
    // The envelope as the program gave it: nothing rewritten on the way in.
    EXPECT_EQ(headersNamed(message, "Return-Path:"),
              std::vector<std::string>{"Return-Path: <visitor@example.net>"});
    EXPECT_EQ(headersNamed(message, "Delivered-To:"),
              std::vector<std::string>{"Delivered-To: first.last+tag@example.org"});
    // The program's own header lines, unchanged and in their order; Postfix adds its own.
    const std::ptrdiff_t date = positionOf(message, dateLineForm());
    const std::ptrdiff_t to =
        positionOf(message, std::regex("To: first\\.last\\+tag@example\\.org"));
    const std::ptrdiff_t from = positionOf(message, std::regex("From: visitor@example\\.net"));
    const std::ptrdiff_t subject =
        positionOf(message, std::regex("Subject: A form through Postfix"));
    EXPECT_GE(date, 0) << delivered[0];
    EXPECT_GT(to, date) << delivered[0];
    EXPECT_GT(from, to) << delivered[0];
    EXPECT_GT(subject, from) << delivered[0];
    EXPECT_TRUE(postfix.queued().empty());
}

TEST_F(RealPostfixCase, AFormWithNoSettingsAtAllIsDelivered) {
    RealPostfix postfix;
    const ProgramRun run = postfix.submit(RealPostfix::formTo("webmaster@example.org"));
    ASSERT_EQ(run.output, thanks) << postfix.log();
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> delivered = postfix.awaitDelivered(1);
    ASSERT_EQ(delivered.size(), 1u) << postfix.log();
    const Message message = parsed(delivered[0]);
    EXPECT_EQ(headersNamed(message, "Delivered-To:"),
              std::vector<std::string>{"Delivered-To: webmaster@example.org"});
    EXPECT_EQ(message.body, "Message: Hello from the form.\n\n\n");
    EXPECT_TRUE(postfix.queued().empty());
}

// The fixture's own promise: postscreen refuses a client that does not wait for the greeting,
// so a case that passes above passed it.
TEST_F(RealPostfixCase, AClientThatSpeaksBeforeTheGreetingEndsIsRefused) {
    RealPostfix postfix;
    Socket client("127.0.0.1", 25);
    const std::string early =
        "HELO early.test\r\nMAIL FROM:<visitor@example.net>\r\nRCPT TO:<webmaster@example.org>\r\n";
    ASSERT_EQ(client.send(early.data(), static_cast<int>(early.size())),
              static_cast<int>(early.size()));
    std::string replies;
    char buffer[512];
    for (int reads = 0; reads < 50 && replies.find("550 ") == std::string::npos; ++reads) {
        const int count = client.receiveAvailable(buffer, sizeof buffer, 500);
        replies.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_NE(replies.find("550 5.5.1 Protocol error"), std::string::npos) << replies;
    EXPECT_TRUE(postfix.awaitLog("PREGREET")) << postfix.log();
}

// A server that refuses a HELO name that is not fully qualified, as many do: FORMLETTER_HELO
// gives the program a name it takes, in HELO and in the Message-ID.
TEST_F(RealPostfixCase, FormletterHeloGivesAServerThatWantsAFullyQualifiedNameOne) {
    RealPostfix::Options strict;
    strict.parameters = {{"smtpd_helo_required", "yes"},
                         {"smtpd_helo_restrictions", "reject_non_fqdn_helo_hostname"}};
    RealPostfix postfix(strict);
    const FormFields form = RealPostfix::formTo("webmaster@example.org");
    const std::string systemName = heloLine().substr(5, heloLine().size() - 7);
    if (systemName.find('.') == std::string::npos) {
        // Without the setting this host's own name goes, and the server refuses it.
        const ProgramRun refused = postfix.submit(form, {{"FORMLETTER_LOG", "1"}});
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_NE(refused.output.find("502 Bad Gateway"), std::string::npos) << refused.output;
        EXPECT_NE(refused.errorOutput.find("need fully-qualified hostname"), std::string::npos)
            << refused.errorOutput;
    }
    const ProgramRun run = postfix.submit(form, {{"FORMLETTER_HELO", "forms.example.org"}});
    ASSERT_EQ(run.output, thanks) << postfix.log();
    const std::vector<std::string> delivered = postfix.awaitDelivered(1);
    ASSERT_EQ(delivered.size(), 1u) << postfix.log();
    const std::vector<std::string> ids = headersNamed(parsed(delivered[0]), "Message-ID:");
    ASSERT_EQ(ids.size(), 1u) << delivered[0];
    EXPECT_TRUE(ids[0].ends_with("@forms.example.org>")) << ids[0];
    // Postfix's Received line names the client as it introduced itself.
    EXPECT_NE(delivered[0].find("from forms.example.org ("), std::string::npos) << delivered[0];
}
