// The operator's copies of a mail: each one a RCPT TO of its own after the recipient's, the
// shown ones in a Cc line after To, the hidden ones in no header; and a refusal of any of
// them is a refusal of the mail, which a 4xx leaves to a later try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/message.hpp"
#include "mail/message_builder.hpp"
#include "mail/smtp_session.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"
#include "support/scripted_peer.hpp"

namespace {

constexpr int limitMs = 5000;
constexpr std::time_t moment = 1078650300;  // Sun, 7 Mar 2004

const std::vector<std::string> shown = {"owner@example.org", "accounts@example.org"};
const std::vector<std::string> hidden = {"audit@example.org", "ann@m\xc3\xbcller.de"};

mail::Message withCopies(const std::vector<std::string>& cc, const std::vector<std::string>& bcc) {
    mail::MessageBuilder builder;
    builder.setTo("tom@example.org");
    builder.setCopies(cc, bcc);
    builder.setFrom("fay@example.org");
    builder.setSubject("Hi");
    builder.setBody("Cc: a field of the form\nBcc: another", 74);
    return std::move(builder).finish("host.test", moment);
}

// The server's answers to a greeting, HELO, MAIL, then one RCPT for each recipient with
// `rcpt` standing for the one at `refusedAt`, then DATA and the message.
std::vector<std::string> answers(std::size_t recipients, std::size_t refusedAt = SIZE_MAX,
                                 const std::string& rcpt = "") {
    std::vector<std::string> lines = {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n"};
    for (std::size_t i = 0; i < recipients; ++i) {
        if (i == refusedAt) {
            lines.push_back(rcpt);
            lines.push_back("221 bye\r\n");
            return lines;
        }
        lines.push_back("250 ok\r\n");
    }
    lines.insert(lines.end(), {"354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
    return lines;
}

}  // namespace

TEST(Copies, EachIsARecipientOfItsOwnAndOnlyTheShownOnesAreInAHeader) {
    const mail::Message message = withCopies(shown, hidden);
    EXPECT_EQ(
        message.recipients(),
        (std::vector<std::string>{"tom@example.org", "owner@example.org", "accounts@example.org",
                                  "audit@example.org", "ann@xn--mller-kva.de"}));
    const std::vector<std::string>& fields = message.headerFields();
    ASSERT_GE(fields.size(), 5U);
    EXPECT_EQ(fields[2], "To: tom@example.org\r\n");
    EXPECT_EQ(fields[3], "Cc: owner@example.org, accounts@example.org\r\n");
    EXPECT_EQ(fields[4], "From: fay@example.org\r\n");
    const std::string content = message.content();
    const std::string header = content.substr(0, content.find("\r\n\r\n") + 2);
    EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos) << header;
    for (const char* never : {"audit@", "ann@"}) {
        EXPECT_EQ(content.find(never), std::string::npos) << never;
    }
    // The form's own fields named Cc and Bcc stay text of the body.
    EXPECT_TRUE(content.ends_with("\r\n\r\nCc: a field of the form\r\nBcc: another\r\n"));

    // A stored mail keeps every recipient, the hidden ones in its envelope alone.
    const mail::Message back = mail::parseSerialized(mail::serialize(message));
    EXPECT_EQ(back, message);
    EXPECT_EQ(back.recipients(), message.recipients());
}

TEST(Copies, WithoutCopiesTheMailIsTheOneItWasBefore) {
    mail::MessageBuilder before;
    before.setTo("tom@example.org");
    before.setFrom("fay@example.org");
    before.setSubject("Hi");
    before.setBody("Cc: a field of the form\nBcc: another", 74);
    const mail::Message without = withCopies({}, {});
    const mail::Message was = std::move(before).finish("host.test", moment);
    EXPECT_EQ(without.recipients(), was.recipients());
    EXPECT_EQ(without.body(), was.body());
    // Each Message-ID is new; every other field is as it was.
    std::vector<std::string> fields = without.headerFields();
    ASSERT_EQ(fields.size(), was.headerFields().size());
    fields[1] = was.headerFields()[1];
    EXPECT_EQ(fields, was.headerFields());
}

TEST(Copies, AnInvalidCopyIsRaisedAsAnyInvalidAddressAndNoneIsKept) {
    for (const auto& [cc, bcc] : {std::pair<std::vector<std::string>, std::vector<std::string>>{
                                      {"owner@example.org", "owner@example"}, {}},
                                  {{}, {"audit@example.org", "a b@example.org"}}}) {
        mail::MessageBuilder builder;
        builder.setTo("tom@example.org");
        EXPECT_EQ(raisedMessage([&] { builder.setCopies(cc, bcc); }),
                  smtpError("Invalid address."));
        builder.setFrom("fay@example.org");
        EXPECT_EQ(std::move(builder).finish("host.test", moment).recipients(),
                  std::vector<std::string>{"tom@example.org"});
    }
}

TEST(Copies, TheSessionSaysOneRcptToForEachRecipientInOrder) {
    const mail::Message message = withCopies(shown, hidden);
    ScriptedPeer peer(PeerScript::answering(answers(5)));
    {
        SMTP session("127.0.0.1", peer.port(), limitMs);
        session.send(message);
        session.quit();
    }
    const std::string wire = peer.received();
    const std::string envelope =
        "MAIL FROM: <fay@example.org>\r\nRCPT TO: <tom@example.org>\r\n"
        "RCPT TO: <owner@example.org>\r\nRCPT TO: <accounts@example.org>\r\n"
        "RCPT TO: <audit@example.org>\r\nRCPT TO: <ann@xn--mller-kva.de>\r\nDATA\r\n";
    EXPECT_NE(wire.find(envelope), std::string::npos) << wire;
}

// As a refused To is: the same text, and no DATA, so that no inbox gets the mail.
TEST(Copies, ARefusedCopyRefusesTheMailAndA4xxOnAnyRecipientMayPassLater) {
    const struct {
        const char* what;
        std::size_t refusedAt;
        std::string reply;
        Later later;
    } cases[] = {
        {"the To refused", 0, "550 5.1.1 no such user\r\n", Later::refused},
        {"a shown copy refused", 1, "550 5.1.1 no such user\r\n", Later::refused},
        {"a hidden copy refused", 4, "553 5.7.1 not here\r\n", Later::refused},
        {"a shown copy greylisted", 2, "450 4.2.0 greylisted\r\n", Later::mayPass},
        {"a hidden copy over its quota for now", 3, "452 4.2.2 mailbox full\r\n", Later::mayPass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(PeerScript::answering(answers(5, c.refusedAt, c.reply)));
        Later later = Later::unknown;
        std::string text = nothingRaised;
        try {
            SMTP session("127.0.0.1", peer.port(), limitMs);
            session.send(withCopies(shown, hidden));
        } catch (const Exception& error) {
            text = error.getMessage();
            later = error.later();
        }
        EXPECT_EQ(text, waitingFor("250"));
        EXPECT_EQ(later, c.later);
        const std::string wire = peer.received();
        EXPECT_EQ(wire.find("DATA"), std::string::npos) << wire;
        EXPECT_TRUE(wire.ends_with("QUIT\r\n")) << wire;
    }
}
