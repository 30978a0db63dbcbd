// The built program's reply to the visitor: through a real Postfix both the submission and
// the reply arrive, the reply read by Python's email package and GMime (mu) as the operator
// wrote it and marked as automatic; the same address, its domain in any letter case, gets no
// second reply in the window while its submissions still go; a trap, a refused form and a
// failed CAPTCHA get none, nor does a form the content scan tagged; a refused reply fails
// nothing and is not counted; the reply without a spam check is a settings error; the limit
// holds on Redis; with the server down the reply waits in the spool beside the submission,
// but a form kept unscanned while the scanner is down gets none; the operator's copies get
// the submission and never the reply; and a failed reply changes no answer, the site's error
// page unused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "delivery/spool.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/e2e/real_redis.hpp"
#include "support/e2e/real_scanner.hpp"
#include "support/e2e/solved_challenge.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string replySubject = "Danke \xE2\x80\x93 we received your message";
const std::string replyBody = "Hello,\n\nthank you for writing. We answer within two days.\n";
const std::string thanks = "Location: /thanks.html\r\n\r\n";

FormFields formFrom(const std::string& from) {
    return {{"SMTP", "127.0.0.1"},    {"To", "webmaster@example.org"},
            {"From", from},           {"Subject", "A question"},
            {"File", "/thanks.html"}, {"Message", "When do you open?"}};
}

std::string fileIn(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    const std::string path = (folder.path / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0600);
    return path;
}

ProgramRequest posting(const FormFields& fields, const Settings& settings) {
    ProgramRequest request = ProgramRequest::posting(formBody(fields));
    request.environment = settings;
    return request;
}

// The field headers of a delivered mail, unfolded, and whether one named `name` is there.
std::string headerOf(const std::string& mail, const std::string& name) {
    std::istringstream lines(mail.substr(0, mail.find("\n\n")));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + ": ")) {
            return line.substr(name.size() + 2);
        }
    }
    return "";
}

class VisitorReply : public testing::Test {
protected:
    VisitorReply() {
        site = {{"FORMLETTER_POW_KEY_FILE",
                 fileIn(files, "pow.key", "0123456789abcdef0123456789abcdef-the-site's-own\n")},
                {"FORMLETTER_POW_COST", "2000"},
                {"FORMLETTER_STATE", state.path.string()},
                {"FORMLETTER_SENDER", "forms@site.test"},
                {"FORMLETTER_REPLY_FILE",
                 fileIn(files, "reply.txt", "Subject: " + replySubject + "\n\n" + replyBody)},
                {"FORMLETTER_LOG", "1"}};
    }

    TempFolder files;
    TempFolder state;
    Settings site;
};

// Each time a mail server hears of a form: "replied", or "no reply" with the reason logged.
struct Post {
    const char* from;
    bool replied;
};

// What the receivers' checker (tests/mail/read_as_receiver.py) says of the reply; empty
// when each reader finds every header as the operator and the site wrote it.
std::string readerProblems(const std::string& reply, const std::string& to,
                           const std::string& inReplyTo) {
    ProgramRequest check;
    check.program = "/usr/bin/python3";
    check.arguments = {std::string(FORMLETTER_SOURCE_DIR) + "/tests/mail/read_as_receiver.py",
                       "--utf-8",
                       "subject=" + hexOf(replySubject),
                       "to=" + hexOf(to),
                       "from=" + hexOf("forms@site.test"),
                       "body=" + hexOf("thank you for writing."),
                       "in_reply_to=" + hexOf(inReplyTo),
                       "auto_submitted=" + hexOf("auto-replied")};
    check.body = reply;
    check.timeLimitMs = 120000;
    const ProgramRun run = runProgram(check);
    return run.exitStatus == 0 && run.errorOutput.empty() ? "" : run.output + run.errorOutput;
}

// Makes every mail that waits in `spool` due now, and runs the delivery command.
ProgramRun deliverAllNow(const delivery::Spool& spool, const Settings& settings) {
    for (const std::string& name : spool.waiting()) {
        delivery::SpoolRecord record = delivery::Spool::read(spool.waitingPath(name));
        record.nextTry = 0;
        std::filesystem::remove(spool.waitingPath(name));
        EXPECT_EQ(spool.keep(record), "");
    }
    ProgramRequest deliver = ProgramRequest::commandLine({"--deliver"});
    deliver.environment = settings;
    return runProgram(deliver);
}

}  // namespace

TEST_F(VisitorReply, PostfixDeliversBothAndEachAddressGetsOneReplyADay) {
    if (!RealPostfix::runsAsRoot()) {
        GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
    }
    RealPostfix postfix;
    const Post posts[] = {
        {"visitor@example.org", true},
        {"visitor@example.org", false},
        {"visitor@EXAMPLE.Org", false},
        {"other@example.org", true},
    };
    std::size_t expected = 0;
    for (const Post& post : posts) {
        SCOPED_TRACE(post.from);
        const ProgramRun run =
            runProgram(posting(withSolvedChallenge(formFrom(post.from), site), site));
        ASSERT_EQ(run.output, thanks) << run.errorOutput;
        EXPECT_EQ(run.exitStatus, 0);
        if (post.replied) {
            EXPECT_NE(run.errorOutput.find("Reply as <"), std::string::npos) << run.errorOutput;
        } else {
            EXPECT_NE(run.errorOutput.find("No reply: its address had its replies: "
                                           "FORMLETTER_REPLY_LIMIT 1/1d"),
                      std::string::npos)
                << run.errorOutput;
        }
        // Both transactions were taken before the program ended: once all that Postfix took
        // has been delivered, a reply that went would be among them.
        expected += post.replied ? 2 : 1;
        const std::vector<std::string> delivered = postfix.awaitDelivered(expected);
        ASSERT_EQ(delivered.size(), expected) << postfix.log();
        for (int i = 0; i < 100 && !postfix.queued().empty(); ++i) {
            postfix.awaitDelivered(expected + 1, 100);
        }
        EXPECT_TRUE(postfix.queued().empty()) << postfix.log();
        EXPECT_EQ(postfix.delivered().size(), expected);
    }

    std::vector<std::string> submissions;
    std::vector<std::string> replies;
    for (const std::string& mail : postfix.delivered()) {
        (headerOf(mail, "Delivered-To") == "webmaster@example.org" ? submissions : replies)
            .push_back(mail);
    }
    ASSERT_EQ(submissions.size(), 4u);
    ASSERT_EQ(replies.size(), 2u);
    for (const std::string& reply : replies) {
        const std::string to = headerOf(reply, "To");
        const auto answered = std::find_if(
            submissions.begin(), submissions.end(), [&](const std::string& submission) {
                return headerOf(submission, "Message-ID") == headerOf(reply, "In-Reply-To");
            });
        ASSERT_NE(answered, submissions.end()) << reply;
        EXPECT_EQ(headerOf(*answered, "Reply-To"), to);
        // The null reverse-path: a reply that bounces goes to no one.
        EXPECT_EQ(headerOf(reply, "Return-Path"), "<>") << reply;
        EXPECT_EQ(headerOf(reply, "Auto-Submitted"), "auto-replied") << reply;
        // The site's own Message-ID, naming the host as the submission's does.
        const std::string id = headerOf(reply, "Message-ID");
        const std::string answeredId = headerOf(*answered, "Message-ID");
        EXPECT_NE(id, answeredId);
        EXPECT_EQ(id.substr(id.find('@')), answeredId.substr(answeredId.find('@')));
        EXPECT_EQ(readerProblems(reply, to, headerOf(reply, "In-Reply-To")), "");
    }
}

// Nothing that stops the form before its mail goes lets a reply go: the same page as without
// the reply, and nothing reaches the server.
TEST_F(VisitorReply, ATrapARefusedFormAndAFailedCaptchaGetNoReply) {
    Settings captcha = {site.begin() + 2, site.end()};
    captcha.insert(captcha.end(), {{"FORMLETTER_CAPTCHA", "turnstile"},
                                   {"FORMLETTER_CAPTCHA_SECRET_FILE",
                                    fileIn(files, "captcha.secret", "s3cret\n")}});
    Settings trapped = site;
    trapped.emplace_back("FORMLETTER_HONEYPOT", "website");
    Settings listed = site;
    listed.emplace_back("FORMLETTER_RECIPIENTS", "*@elsewhere.test");
    const FormFields form = formFrom("visitor@example.org");
    const struct {
        const char* what;
        FormFields fields;
        Settings settings;
        std::string output;
    } cases[] = {
        {"a trap", withField(withSolvedChallenge(form, trapped), "website", "spam.test"), trapped,
         thanks},
        {"a refused form", withSolvedChallenge(form, listed), listed,
         errorPage("403 Forbidden", cgiError("Recipient not allowed."))},
        {"no proof of work", form, site,
         errorPage("403 Forbidden", cgiError("The spam check failed."))},
        {"a failed CAPTCHA", form, captcha,
         errorPage("403 Forbidden", cgiError("The spam check failed."))},
    };
    MailServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(posting(c.fields, c.settings));
        EXPECT_EQ(run.output, c.output) << run.errorOutput;
        EXPECT_EQ(run.errorOutput.find("Reply"), std::string::npos) << run.errorOutput;
    }
    EXPECT_TRUE(server.messages().empty());
}

TEST_F(VisitorReply, WithoutASpamCheckTheReplyIsASettingsError) {
    Settings unguarded = {site.begin() + 2, site.end()};
    MailServer server;
    const ProgramRun run = runProgram(posting(formFrom("visitor@example.org"), unguarded));
    EXPECT_EQ(run.output, errorPage("500 Internal Server Error",
                                    cgiError("The operator settings are not valid.")));
    EXPECT_NE(run.errorOutput.find("FORMLETTER_REPLY_FILE: is set, but neither "
                                   "FORMLETTER_POW_KEY_FILE nor FORMLETTER_CAPTCHA is"),
              std::string::npos)
        << run.errorOutput;
    EXPECT_TRUE(server.messages().empty());
}

TEST_F(VisitorReply, TheLimitHoldsOnRedis) {
    RealRedis redis;
    Settings shared = site;
    shared[2] = {"FORMLETTER_STATE", "redis://127.0.0.1:" + std::to_string(RealRedis::PORT) + "/3"};
    shared.emplace_back("FORMLETTER_STATE_PASSWORD_FILE",
                        fileIn(files, "redis.password", std::string(RealRedis::PASSWORD) + "\n"));
    MailServer server;
    for (const char* from : {"visitor@example.org", "visitor@Example.ORG"}) {
        SCOPED_TRACE(from);
        const ProgramRun run =
            runProgram(posting(withSolvedChallenge(formFrom(from), shared), shared));
        EXPECT_EQ(run.output, thanks) << run.errorOutput;
    }
    const std::vector<std::string> messages = server.messages();
    ASSERT_EQ(messages.size(), 3u) << server.printed();
    EXPECT_NE(messages[1].find("Auto-Submitted: auto-replied\r\n"), std::string::npos);
    EXPECT_EQ(messages[2].find("Auto-Submitted:"), std::string::npos);
}

TEST_F(VisitorReply, WithTheServerDownTheReplyWaitsInTheSpoolBesideTheSubmission) {
    TempFolder spoolFolder;
    Settings spooled = site;
    spooled.emplace_back("FORMLETTER_SPOOL", spoolFolder.path.string());
    const ProgramRun run =
        runProgram(posting(withSolvedChallenge(formFrom("visitor@example.org"), spooled), spooled));
    ASSERT_EQ(run.output, thanks) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find(", queued for 127.0.0.1:25 after: "), std::string::npos)
        << run.errorOutput;
    const delivery::Spool spool({.folder = spoolFolder.path.string()});
    ASSERT_EQ(spool.waiting().size(), 2u);
    MailServer server;
    const ProgramRun delivered = deliverAllNow(spool, spooled);
    EXPECT_EQ(delivered.exitStatus, 0) << delivered.errorOutput;
    ASSERT_EQ(server.messages().size(), 2u) << server.printed();
    EXPECT_NE(server.printed().find("from <<>> to <visitor@example.org>"), std::string::npos)
        << server.printed();
}

// A server that takes the submission and refuses the reply: the visitor's page is the mailed
// form's, the log says why, and the count is given back, so the next post gets its reply.
TEST_F(VisitorReply, ARefusedReplyFailsNothingAndIsNotCounted) {
    const FormFields form = formFrom("visitor@example.org");
    {
        ScriptedPeer refusing(
            PeerScript::answering({"220 hi\r\n", "250 hello\r\n", "250 sender\r\n",
                                   "250 recipient\r\n", "354 go on\r\n", "250 taken\r\n",
                                   "250 sender\r\n", "550 no such user\r\n", "221 bye\r\n"}),
            25);
        const ProgramRun run = runProgram(posting(withSolvedChallenge(form, site), site));
        EXPECT_EQ(run.output, thanks) << run.errorOutput;
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(
            run.errorOutput.find(
                ", not sent: A SMTP error happened: Error waiting for a 250 response from the SMTP "
                "server. (server said: 550 no such user)"),
            std::string::npos)
            << run.errorOutput;
        EXPECT_NE(refusing.received().find("MAIL FROM: <>\r\n"), std::string::npos);
    }
    MailServer server;
    const ProgramRun run = runProgram(posting(withSolvedChallenge(form, site), site));
    EXPECT_EQ(run.output, thanks) << run.errorOutput;
    ASSERT_EQ(server.messages().size(), 2u) << run.errorOutput;
    EXPECT_NE(server.messages()[1].find("Auto-Submitted: auto-replied\r\n"), std::string::npos);
}

// A form that the content scan lets through tagged goes to the owner, not back to its sender.
TEST_F(VisitorReply, AFormTaggedAsSpamIsMailedWithoutAReply) {
    const RealScanner spamd(RealScanner::Kind::spamd);
    Settings tagging = site;
    tagging.insert(tagging.end(),
                   {{"FORMLETTER_SPAMD", "127.0.0.1"}, {"FORMLETTER_SPAM_ACTION", "tag"}});
    const FormFields form = withField(formFrom("visitor@example.org"), "Message", GTUBE);
    MailServer server;
    const ProgramRun run = runProgram(posting(withSolvedChallenge(form, tagging), tagging));
    EXPECT_EQ(run.output, thanks) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("No reply: the content scan tagged the form as spam."),
              std::string::npos)
        << run.errorOutput;
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_NE(server.messages()[0].find("\r\nX-Spam-Status: Yes, score="), std::string::npos);
}

// A form kept unscanned while the scanner is down has earned nothing yet: no reply waits
// beside it, the delivery command sends it alone once scanned, and the visitor's count is
// left for the next form.
TEST_F(VisitorReply, AFormKeptUnscannedGetsNoReplyAndGoesAloneOnceScanned) {
    TempFolder spoolFolder;
    Settings unscanned = site;
    unscanned.insert(unscanned.end(), {{"FORMLETTER_SPOOL", spoolFolder.path.string()},
                                       {"FORMLETTER_SPAMD", "127.0.0.1"},
                                       {"FORMLETTER_SPAM_UNAVAILABLE", "spool"}});
    const FormFields form = formFrom("visitor@example.org");
    MailServer server;
    const ProgramRun run = runProgram(posting(withSolvedChallenge(form, unscanned), unscanned));
    ASSERT_EQ(run.output, thanks) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find(", queued for 127.0.0.1:25 after: A CGI error happened: The "
                                   "spam check could not be made."),
              std::string::npos)
        << run.errorOutput;
    EXPECT_EQ(run.errorOutput.find("Reply"), std::string::npos) << run.errorOutput;
    EXPECT_TRUE(server.messages().empty());
    const delivery::Spool spool({.folder = spoolFolder.path.string()});
    ASSERT_EQ(spool.waiting().size(), 1u);
    EXPECT_TRUE(delivery::Spool::read(spool.waitingPath(spool.waiting().front())).unscanned);

    const RealScanner spamd(RealScanner::Kind::spamd);
    const ProgramRun delivered = deliverAllNow(spool, unscanned);
    EXPECT_EQ(delivered.exitStatus, 0) << delivered.output << delivered.errorOutput;
    ASSERT_EQ(server.messages().size(), 1u) << server.printed();
    EXPECT_NE(server.printed().find(" to <webmaster@example.org>\n"), std::string::npos)
        << server.printed();
    EXPECT_EQ(server.messages()[0].find("Auto-Submitted:"), std::string::npos);
    EXPECT_TRUE(spool.waiting().empty());

    const ProgramRun next = runProgram(posting(withSolvedChallenge(form, unscanned), unscanned));
    EXPECT_EQ(next.output, thanks) << next.errorOutput;
    ASSERT_EQ(server.messages().size(), 3u) << next.errorOutput;
    EXPECT_NE(server.messages()[2].find("Auto-Submitted: auto-replied\r\n"), std::string::npos);
}

// The copies are the site's, for the submission: the reply goes to the visitor alone, in the
// submission's session and from the spool alike, and names no copy.
TEST_F(VisitorReply, TheReplyGoesToTheVisitorAloneAndTheSubmissionToEveryCopy) {
    const struct {
        const char* from;
        bool spooled;
    } ways[] = {{"visitor@example.org", false}, {"other@example.org", true}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.spooled ? "from the spool" : "in the submission's session");
        TempFolder spoolFolder;
        Settings copied = site;
        copied.insert(copied.end(), {{"FORMLETTER_CC", "owner@example.org, accounts@example.org"},
                                     {"FORMLETTER_BCC", "audit@example.org"}});
        if (way.spooled) {
            copied.emplace_back("FORMLETTER_SPOOL", spoolFolder.path.string());
        }
        const ProgramRequest request =
            posting(withSolvedChallenge(formFrom(way.from), copied), copied);
        std::optional<MailServer> server;
        if (!way.spooled) {
            server.emplace();
        }
        const ProgramRun run = runProgram(request);
        ASSERT_EQ(run.output, thanks) << run.errorOutput;
        if (way.spooled) {
            const delivery::Spool spool({.folder = spoolFolder.path.string()});
            ASSERT_EQ(spool.waiting().size(), 2u) << run.errorOutput;
            server.emplace();
            const ProgramRun delivered = deliverAllNow(spool, copied);
            EXPECT_EQ(delivered.exitStatus, 0) << delivered.output << delivered.errorOutput;
        }
        const std::string printed = server->printed();
        EXPECT_NE(printed.find(" to <webmaster@example.org>, <owner@example.org>, "
                               "<accounts@example.org>, <audit@example.org>\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("from <<>> to <" + std::string(way.from) + ">\n"), std::string::npos)
            << printed;
        const std::vector<std::string> messages = server->messages();
        ASSERT_EQ(messages.size(), 2u) << printed;
        for (const std::string& mail : messages) {
            const bool reply = mail.find("Auto-Submitted: auto-replied\r\n") != std::string::npos;
            SCOPED_TRACE(reply ? "the reply" : "the submission");
            EXPECT_EQ(mail.find("\r\nCc: owner@example.org, accounts@example.org\r\n") !=
                          std::string::npos,
                      !reply)
                << mail;
            EXPECT_EQ(mail.find("Bcc"), std::string::npos) << mail;
            EXPECT_EQ(mail.find("audit@"), std::string::npos) << mail;
            if (reply) {
                EXPECT_EQ(mail.find("\r\nCc:"), std::string::npos) << mail;
                EXPECT_EQ(mail.find("owner@"), std::string::npos) << mail;
            }
        }
    }
}

// Whatever becomes of the reply, the visitor's answer is the mailed form's, byte for byte: the
// site's error page is for what keeps a form from going, and the reply's fate is the log's.
TEST_F(VisitorReply, AFailedReplyShowsNothingAndLeavesTheSitesErrorPageUnused) {
    Settings paged = site;
    paged.emplace_back("FORMLETTER_ERROR_PAGE",
                       fileIn(files, "error.html", "<p class=\"error\">{{message}}</p>\n"));
    const std::vector<std::string> submissionTaken = {"220 hi\r\n",     "250 hello\r\n",
                                                      "250 sender\r\n", "250 recipient\r\n",
                                                      "354 go on\r\n",  "250 taken\r\n"};
    const auto then = [&](std::vector<std::string> more) {
        std::vector<std::string> answers = submissionTaken;
        answers.insert(answers.end(), more.begin(), more.end());
        return PeerScript::answering(answers);
    };
    const std::string json = "Content-Type: application/json\r\n\r\n{\"ok\":true}";
    const struct {
        const char* what;
        PeerScript script;
        const char* accept;
        std::string output;
    } cases[] = {
        {"the reply refused", then({"250 sender\r\n", "550 no such user\r\n", "221 bye\r\n"}),
         nullptr, thanks},
        {"the server gone after the submission", then({PeerScript::hangUpAnswer}), nullptr, thanks},
        {"the reply refused, to a script",
         then({"250 sender\r\n", "550 no such user\r\n", "221 bye\r\n"}), "application/json", json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.script, 25);
        ProgramRequest request =
            posting(withSolvedChallenge(formFrom("visitor@example.org"), paged), paged);
        if (c.accept != nullptr) {
            request.environment.emplace_back("HTTP_ACCEPT", c.accept);
        }
        const ProgramRun run = runProgram(request);
        EXPECT_EQ(run.output, c.output) << run.errorOutput;
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(run.errorOutput.find(", not sent: "), std::string::npos) << run.errorOutput;
        EXPECT_NE(peer.received().find("MAIL FROM: <>\r\n"), std::string::npos);
    }
}
