// What each failure of a session says of a later try: the spool keeps a mail only when it
// may pass, and the delivery command gives one up only when the server refused it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/smtp_session.hpp"
#include "support/scripted_peer.hpp"

namespace {

constexpr int shortLimitMs = 1000;

const mail::Message mail{
    "visitor@example.net", {"owner@example.org"}, {"Subject: Hi\r\n"}, "Hello\r\n"};

// The outlook of what a session to the peer raised while it greeted and sent the mail.
Later outlookOf(const std::vector<std::string>& answers) {
    ScriptedPeer peer(PeerScript::answering(answers));
    try {
        SMTP session("127.0.0.1", peer.port(), shortLimitMs);
        session.send(mail);
    } catch (const Exception& error) {
        return error.later();
    }
    ADD_FAILURE() << "nothing raised";
    return Later::unknown;
}

}  // namespace

TEST(SmtpLater, A4xxAnywhereMayPassA5xxIsRefusedAndAHangUpTellsNothing) {
    const std::string& silence = PeerScript::silenceAnswer;
    const std::string& hangUp = PeerScript::hangUpAnswer;
    const struct {
        const char* what;
        std::vector<std::string> answers;
        Later later;
    } cases[] = {
        {"a 421 greeting", {"421 4.3.2 busy, try later\r\n"}, Later::mayPass},
        {"a 450 at RCPT",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "450 4.2.0 greylisted\r\n"},
         Later::mayPass},
        {"a 451 after the data",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
          "451 4.3.0 local error\r\n"},
         Later::mayPass},
        {"a 554 greeting", {"554 go away\r\n"}, Later::refused},
        {"a 550 at RCPT",
         {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "550 5.1.1 no such user\r\n"},
         Later::refused},
        {"silence after HELO", {"220 ready\r\n", "250 hi\r\n", silence}, Later::mayPass},
        {"a hang-up after HELO", {"220 ready\r\n", "250 hi\r\n", hangUp}, Later::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outlookOf(c.answers), c.later);
    }
}

TEST(SmtpLater, AServerThatCannotBeFoundOrReachedMayPass) {
    for (const char* server : {"nosuch.invalid", "127.0.0.1"}) {
        SCOPED_TRACE(server);
        try {
            // Port 1 of loopback: nothing listens there.
            SMTP session(server, 1, shortLimitMs);
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception& error) {
            EXPECT_EQ(error.later(), Later::mayPass);
        }
    }
}

TEST(SmtpLater, ACopyOfAnErrorKeepsItsOutlook) {
    SMTPException error("x");
    error.setLater(Later::refused);
    const SMTPException copy = error;
    SMTPException assigned("y");
    assigned = error;
    EXPECT_EQ(copy.later(), Later::refused);
    EXPECT_EQ(assigned.later(), Later::refused);
}

TEST(SmtpLater, TheGreetingNameNeedsNoSession) {
    EXPECT_EQ(SMTP::greetingNameFor("forms.example.org"), "forms.example.org");
    EXPECT_FALSE(SMTP::greetingNameFor("").empty());
}
