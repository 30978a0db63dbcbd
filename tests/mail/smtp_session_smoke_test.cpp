/*
 * Sends one mail through an SMTP session to a scripted peer, then checks the envelope commands and
 * the message ending in the bytes received.
 */
#include <gtest/gtest.h>

#include "mail/smtp_session.hpp"
#include "support/scripted_peer.hpp"

TEST(SmtpSession, AWholeTransactionGoesOutByteForByte) {
    ScriptedPeer peer(PeerScript::acceptingEverything());
    {
        SMTP session("127.0.0.1", peer.port(), 2000);
        session.setTo("to@example.org");
        session.setFrom("from@example.org");
        session.setSubject("Hi");
        session.setBody(".a\nb", 74);
        session.send();
        session.quit();
    }
    const std::string wire = peer.received();
    EXPECT_NE(wire.find("MAIL FROM: <from@example.org>\r\nRCPT TO: <to@example.org>\r\nDATA\r\n"),
              std::string::npos);
    // The body's leading dot is doubled and its bare line feed becomes CR LF.
    EXPECT_NE(wire.find("\r\n\r\n..a\r\nb\r\n.\r\nQUIT\r\n"), std::string::npos) << wire;
}
