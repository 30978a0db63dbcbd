// The dialogue with an operator's relay, against a scripted peer that speaks TLS as a
// provider's server does.
#include <gtest/gtest.h>

#include <string>

#include "mail/message_builder.hpp"
#include "mail/smtp_session.hpp"
#include "support/date_hidden.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/raised.hpp"
#include "support/scripted_peer.hpp"
#include "support/tls/peer_tls.hpp"

namespace {

// Plays one side of a mail dialogue from a prepared script and compares what the session sent,
// byte for byte, with the expected lines, together with the error it raised. Most tests go through
// runRelay(), which opens the session, may send a small mail, quits, and hands back error and wire
// with the date and Message-ID masked. A script has to be complete before its peer is started, and
// its steps must follow the order in which the client speaks. The size and large-body tests drive
// the peer themselves because they need a message of their own, and the last test works on a bare
// socket to read the reason for a failed check.
constexpr int shortLimitMs = 300;
constexpr int limitMs = 5000;

const std::string& timeout = smtpTimeout;
const std::string noStartTLS = smtpError("The SMTP server does not offer STARTTLS.");
const std::string tlsFailed = smtpError("The TLS connection to the SMTP server failed.");
const std::string noLoginMethod = smtpError("The SMTP server offers no login method we know.");

const peer_tls::Certificates& certificates() {
    return peer_tls::certificates();
}

// "\0fay\0open sesame" and its parts, as AUTH sends them.
const std::string plainLogin = "AUTH PLAIN AGZheQBvcGVuIHNlc2FtZQ==\r\n";
const std::string loginUser = "ZmF5\r\n";
const std::string loginPassword = "b3BkktNgJHFgqZC=\r\n";
const std::string mailFrom = "MAIL FROM: <fay@example.org>\r\n";
const std::string quit = "QUIT\r\n";

// The host is a name and not an address because the certificate is checked against it, and the
// peer's usual certificate is made out to localhost. The authority file is the tests' own, so a
// certificate from another CA must fail.
Relay relayOn(int port, Relay::Security security, std::string user = "fay") {
    Relay relay;
    relay.host = "localhost";
    relay.port = port;
    relay.security = security;
    relay.user = std::move(user);
    // An empty user also empties the password, which is how a test asks for a session without
    // login.
    relay.password = relay.user.empty() ? "" : "open sesame";
    relay.caFile = certificates().authority;
    return relay;
}

// The peer's first steps on a STARTTLS relay: greeting, EHLO offering `offer`, STARTTLS
// answered, the handshake with the certificate for localhost.
PeerScript startingTLS(const std::string& offer,
                       const std::string& certificate = certificates().localhost,
                       const std::string& key = certificates().localhostKey) {
    // The script returned stops right after the handshake. A caller that expects the dialogue to
    // go on adds the answer to the second EHLO itself, beginning with awaitLine().
    PeerScript script;
    script.reply("220 relay ready\r\n")
        .awaitLine()
        .reply(offer)
        .awaitLine()
        .reply("220 go ahead\r\n")
        .startTLS(certificate, key);
    return script;
}

// What one run left behind: the text of the error, or nothingRaised, the lines the peer read, and
// whether the handshake failed on the peer's side.
struct RelayRun {
    std::string error;
    std::string wire;
    bool handshakeFailed = false;
};

// Opens a session to the relay that the peer plays, mails a small form when `mail` is set,
// and quits.
RelayRun runRelay(PeerScript script, Relay::Security security, bool mail, std::string user = "fay",
                  int replyLimitMs = limitMs) {
    ScriptedPeer peer(std::move(script));
    // Counted before the session exists and again once it is gone, so a session that fails
    // halfway, even in its constructor, must still give back its hold on the library.
    const int countBefore = SocketLibrary::liveCount();
    RelayRun run;
    // The session lives inside the lambda, so it is destroyed before the checks below, whether it
    // ended well or threw. An exception from the constructor or from send() skips quit().
    run.error = raisedMessage([&] {
        SMTP session(relayOn(peer.port(), security, user), replyLimitMs);
        if (mail) {
            mail::MessageBuilder builder;
            builder.setTo("tom@example.org");
            builder.setFrom("fay@example.org");
            builder.setSubject("Hi");
            // The second line starts with a dot on purpose, so that each mail sent here also shows
            // the dot being doubled.
            builder.setBody("a\n.b", 74);
            session.send(std::move(builder).finish(session.localName()));
        }
        session.quit();
    });
    EXPECT_EQ(SocketLibrary::liveCount(), countBefore) << "the session left the library held";
    // The session is done: a peer still stalling stops at once instead of waiting out its patience.
    EXPECT_TRUE(peer.wasConnected());
    run.wire = peer.received();
    run.handshakeFailed = peer.handshakeFailed();
    // The date and the Message-ID are not what these tests are about.
    run.wire = withDateAndMessageIdHidden(run.wire);
    return run;
}

// The body "a\n.b" arrives as "a" and "..b", each ended by CR LF, and the single dot after them
// ends the data.
const std::string transaction =
    mailFrom + "RCPT TO: <tom@example.org>\r\nDATA\r\n" + hiddenDateLine + hiddenMessageIdLine +
    "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: Hi\r\n\r\n"
    "a\r\n..b\r\n.\r\n";

TEST(RelayDialogue, StartsTLSAsksAgainWhatIsOfferedAndLogsInWithPlain) {
    const std::string ehlo = ehloLine();
    // The capabilities come from every line, in either case, and from the second EHLO only.
    PeerScript script = startingTLS(
        "250-relay.example\r\n250-SIZE 1000\r\n250-starttls\r\n"
        "250 AUTH LOGIN\r\n");
    // The first offer named only LOGIN, so PLAIN on the wire proves that this second answer was
    // the one used. LOGIN stands first here, so PLAIN is also preferred whatever the order.
    script.awaitLine().reply("250-relay.example\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n");
    script.awaitLine().reply("235 welcome\r\n");
    script.acceptingTheMail();
    const RelayRun run = runRelay(std::move(script), Relay::Security::startTLS, true);
    EXPECT_EQ(run.error, nothingRaised);
    EXPECT_EQ(run.wire, ehlo + "STARTTLS\r\n" + ehlo + plainLogin + transaction + quit);
}

TEST(RelayDialogue, SpeaksTLSFromTheFirstByteAndLogsInWithLoginWhenPlainIsNotOffered) {
    const std::string ehlo = ehloLine();
    // The second offer writes AUTH with an equals sign instead of a space, and it has to be
    // understood as the same offer.
    for (const char* offer :
         {"250-relay\r\n250 AUTH LOGIN CRAM-MD5\r\n", "250-relay\r\n250 AUTH=LOGIN\r\n"}) {
        SCOPED_TRACE(offer);
        PeerScript script;
        // The handshake comes before the greeting here, and so the wire holds a single EHLO and no
        // STARTTLS.
        script.startTLS(certificates().localhost, certificates().localhostKey)
            .reply("220 relay ready\r\n")
            .awaitLine()
            .reply(offer)
            .awaitLine()
            .reply("334 VXNlcm5hbWU6\r\n")
            .awaitLine()
            .reply("334 UGFzc3dvcmQ6\r\n")
            .awaitLine()
            .reply("235 welcome\r\n");
        script.acceptingTheMail();
        const RelayRun run = runRelay(std::move(script), Relay::Security::implicitTLS, true);
        EXPECT_EQ(run.error, nothingRaised);
        // The user and the password each travel on a line of their own, sent only after the peer's
        // 334, unlike PLAIN, which puts both on the AUTH line.
        EXPECT_EQ(run.wire,
                  ehlo + "AUTH LOGIN\r\n" + loginUser + loginPassword + transaction + quit);
    }
}

// Nothing after the failure: no AUTH, no MAIL FROM, not even QUIT.
TEST(RelayDialogue, SendsNothingMoreWhenTLSCannotStartOrItsCheckFails) {
    const std::string ehlo = ehloLine();
    // AUTH PLAIN is offered before TLS as well, so a login missing from the wire is due to the
    // failure and not to the lack of a method.
    const std::string offer = "250-relay\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n";
    struct Case {
        const char* name;
        PeerScript script;
        std::string error;
        std::string wire;
        // True only for the two certificate cases, where the peer really takes part in a
        // handshake. In the others its script has no TLS step, so it has no handshake that could
        // fail.
        bool handshakeFailed;
    };
    Case cases[] = {
        {"STARTTLS not offered",
         PeerScript().reply("220 ready\r\n").awaitLine().reply("250-relay\r\n250 AUTH PLAIN\r\n"),
         noStartTLS, ehlo, false},
        {"STARTTLS refused",
         PeerScript()
             .reply("220 ready\r\n")
             .awaitLine()
             .reply(offer)
             .awaitLine()
             .reply("454 not now\r\n"),
         waitingFor("220"), ehlo + "STARTTLS\r\n", false},
        {"a certificate for another name",
         startingTLS(offer, certificates().otherName, certificates().otherNameKey), tlsFailed,
         ehlo + "STARTTLS\r\n", true},
        {"a certificate from a CA nobody trusts",
         startingTLS(offer, certificates().stranger, certificates().strangerKey), tlsFailed,
         ehlo + "STARTTLS\r\n", true},
        // What follows the 220 came before TLS, where anyone could have put it.
        {"answers sent ahead of the handshake",
         PeerScript()
             .reply("220 ready\r\n")
             .awaitLine()
             .reply(offer)
             .awaitLine()
             .reply("220 go ahead\r\n250 injected\r\n"),
         tlsFailed, ehlo + "STARTTLS\r\n", false},
        {"closed instead of the handshake",
         PeerScript()
             .reply("220 ready\r\n")
             .awaitLine()
             .reply(offer)
             .awaitLine()
             .reply("220 go ahead\r\n")
             .hangUp(),
         tlsFailed, ehlo + "STARTTLS\r\n", false},
    };
    // The loop variable is not const because each script is moved out into its run, so a case can
    // be run only once.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RelayRun run = runRelay(std::move(c.script), Relay::Security::startTLS, true);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.wire, c.wire);
        EXPECT_EQ(run.handshakeFailed, c.handshakeFailed);
    }
}

// A stalled handshake must end as a timeout and not as a failed TLS connection. The short limit is
// passed as the session's reply limit, which shows that the same limit covers the handshake.
TEST(RelayDialogue, AStallInTheHandshakeEndsAfterTheReplyLimit) {
    const std::string ehlo = ehloLine();
    PeerScript implicit;
    // The peer stalls before reading a line, and so the expected wire is empty.
    implicit.stall();
    RelayRun run =
        runRelay(std::move(implicit), Relay::Security::implicitTLS, true, "fay", shortLimitMs);
    EXPECT_EQ(run.error, timeout);
    EXPECT_EQ(run.wire, "");
    PeerScript afterStartTLS;
    afterStartTLS.reply("220 ready\r\n")
        .awaitLine()
        .reply("250-relay\r\n250 STARTTLS\r\n")
        .awaitLine()
        .reply("220 go ahead\r\n")
        .stall();
    run = runRelay(std::move(afterStartTLS), Relay::Security::startTLS, true, "fay", shortLimitMs);
    EXPECT_EQ(run.error, timeout);
    EXPECT_EQ(run.wire, ehlo + "STARTTLS\r\n");
}

TEST(RelayDialogue, ARelayThatClosesInsideTLSFailsTheWaitForItsReply) {
    const std::string ehlo = ehloLine();
    PeerScript script = startingTLS("250-relay\r\n250 STARTTLS\r\n");
    script.awaitLine().reply("250-relay\r\n250 AUTH PLAIN\r\n").awaitLine().reply("235 ok\r\n");
    // The line awaited here is MAIL FROM. The hang-up after it is reported as a failed wait for
    // 250, as it would be for a missing reply, and no QUIT follows.
    script.awaitLine().hangUp();
    const RelayRun run = runRelay(std::move(script), Relay::Security::startTLS, true);
    EXPECT_EQ(run.error, waitingFor("250"));
    EXPECT_EQ(run.wire, ehlo + "STARTTLS\r\n" + ehlo + plainLogin + mailFrom);
}

TEST(RelayDialogue, ALoginThatCannotBeDoneOrIsRefusedEndsBeforeTheMail) {
    const std::string ehlo = ehloLine();
    struct Case {
        const char* name;
        std::string offer;
        // One answer for each line the client sends after the second EHLO. The case's wire holds
        // those same lines, so it is empty when no known method was offered.
        std::vector<std::string> answers;
        std::string error;
        std::string wire;
    };
    // When the name is refused, the password must not appear on the wire. No case expects MAIL
    // FROM or QUIT, since the exception ends the run at the login.
    const Case cases[] = {
        {"no method we know", "250-relay\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n", {}, noLoginMethod, ""},
        {"no AUTH at all", "250 relay\r\n", {}, noLoginMethod, ""},
        {"PLAIN refused",
         "250 AUTH PLAIN\r\n",
         {"535 5.7.8 no\r\n"},
         waitingFor("235"),
         plainLogin},
        {"LOGIN refused at the name",
         "250 AUTH LOGIN\r\n",
         {"334 VXNlcm5hbWU6\r\n", "535 no\r\n"},
         waitingFor("235"),
         "AUTH LOGIN\r\n" + loginUser},
        {"LOGIN refused at the password",
         "250 AUTH LOGIN\r\n",
         {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 no\r\n"},
         waitingFor("235"),
         "AUTH LOGIN\r\n" + loginUser + loginPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offer before TLS names no login method, so what a case expects can come only from
        // its own offer, given in answer to the second EHLO.
        PeerScript script = startingTLS("250-relay\r\n250 STARTTLS\r\n");
        script.awaitLine().reply(c.offer);
        for (const std::string& answer : c.answers) {
            script.awaitLine().reply(answer);
        }
        const RelayRun run = runRelay(std::move(script), Relay::Security::startTLS, true);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.wire, ehlo + "STARTTLS\r\n" + ehlo + c.wire);
    }
}

TEST(RelayDialogue, WithoutTLSOrLoginOnlyEhloComesBeforeTheMail) {
    const std::string ehlo = ehloLine();
    PeerScript script;
    script.reply("220 ready\r\n").awaitLine().reply("250-relay\r\n250 STARTTLS\r\n");
    script.acceptingTheMail();
    // The empty user asks for no login. STARTTLS is on offer, yet with Security::none the session
    // must not take it up, so just one EHLO is expected.
    const RelayRun run = runRelay(std::move(script), Relay::Security::none, true, "");
    EXPECT_EQ(run.error, nothingRaised);
    EXPECT_EQ(run.wire, ehlo + transaction + quit);
}

// SIZE (RFC 1870): a server that offers it hears the message's size with MAIL FROM, and a
// message above the limit it names is refused before MAIL FROM, so no transaction starts.
TEST(RelayDialogue, SaysTheSizeToAServerThatOffersSizeAndRefusesAMessageAboveItsLimit) {
    const std::string ehlo = ehloLine();
    mail::MessageBuilder builder;
    builder.setTo("tom@example.org");
    builder.setFrom("fay@example.org");
    builder.setSubject("Hi");
    // No line starts with '.', so the data is the content as it is.
    builder.setBody("a\nb", 74);
    // The message is finished before any session exists because the offers below are made from its
    // size. The fixed host and moment are not masked: the wire is compared with this very content.
    const mail::Message message = std::move(builder).finish("relay.test", 1078650300);
    const std::string size = std::to_string(message.size());
    // A limit one byte below the size, the largest that must still refuse the message. The case
    // with exactly the size shows that the limit itself is allowed.
    const std::string above = std::to_string(message.size() - 1);
    const std::string sized = "MAIL FROM: <fay@example.org> SIZE=" + size + "\r\n";
    // The content already ends in CR LF, so only the dot and its own line end are added to close
    // the data.
    const std::string rest = "RCPT TO: <tom@example.org>\r\nDATA\r\n" + message.content() + ".\r\n";
    const std::string tooLarge = smtpError("The message is too large for the mail server.");
    const struct {
        const char* name;
        std::string offer;
        std::string error;
        std::string wire;  // after EHLO
    } cases[] = {
        {"no SIZE offered", "250-relay\r\n250 8BITMIME\r\n", nothingRaised, mailFrom + rest + quit},
        {"a limit above the size", "250-relay\r\n250 SIZE 10485760\r\n", nothingRaised,
         sized + rest + quit},
        {"a limit of exactly the size", "250-relay\r\n250 SIZE " + size + "\r\n", nothingRaised,
         sized + rest + quit},
        {"SIZE without a figure", "250-SIZE\r\n250 relay\r\n", nothingRaised, sized + rest + quit},
        {"a limit of 0, which names none, in lower case", "250-relay\r\n250 size 0\r\n",
         nothingRaised, sized + rest + quit},
        {"a figure we cannot read", "250-relay\r\n250 SIZE 10M\r\n", nothingRaised,
         sized + rest + quit},
        {"a limit below the size", "250-relay\r\n250 SIZE " + above + "\r\n", tooLarge, quit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script;
        script.reply("220 ready\r\n").awaitLine().reply(c.offer);
        if (c.error == nothingRaised) {
            script.acceptingTheMail();
        } else {
            // The one line awaited is QUIT. The test's own quit() is skipped once send() has
            // thrown, so the QUIT that the refused case expects is sent by the session itself.
            script.awaitLine().reply("221 bye\r\n");
        }
        ScriptedPeer peer(std::move(script));
        // Starts with a kind other than the expected one, so that a refusal raised outside send()
        // would not pass the check below.
        Failure failure = Failure::internal;
        const std::string error = raisedMessage([&] {
            SMTP session(relayOn(peer.port(), Relay::Security::none, ""), limitMs);
            // The inner catch notes the kind of failure and throws on, because raisedMessage()
            // hands back only the text.
            try {
                session.send(message);
            } catch (const Exception& raised) {
                failure = raised.failure();
                throw;
            }
            session.quit();
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(peer.received(), ehlo + c.wire);
        if (c.error != nothingRaised) {
            EXPECT_EQ(failure, Failure::tooLarge);
        }
    }
}

// The settings never allow it; the session holds to it all the same.
TEST(RelayDialogue, NeverSendsAPasswordWithoutTLS) {
    const std::string ehlo = ehloLine();
    PeerScript script;
    script.reply("220 ready\r\n").awaitLine().reply("250-relay\r\n250 AUTH PLAIN LOGIN\r\n");
    // No user is passed, so the default "fay" applies and brings a password with it. The refusal
    // comes after EHLO, before any AUTH line, although both methods are offered.
    const RelayRun run = runRelay(std::move(script), Relay::Security::none, true);
    EXPECT_EQ(run.error, smtpError("The relay settings are not valid."));
    EXPECT_EQ(run.wire, ehlo);
}

// Twenty megabytes of dot-stuffed body through TLS, read slowly: the sends wait for the
// socket as they do without TLS, and nothing is lost or doubled on the way.
TEST(RelayDialogue, ALargeBodyGoesThroughTLSWholeToASlowReader) {
    std::string body;
    std::string onWire;
    for (int line = 0; body.size() < 20 * 1000 * 1000; ++line) {
        const std::string text = (line % 7 == 0 ? ".dot " : "") + std::to_string(line) +
                                 " the quick brown fox jumps over the lazy dog";
        body += text + "\n";
        onWire += (text[0] == '.' ? "." : "") + text + "\r\n";
    }
    // The body already ends with a line break and gets one more when it is finished, so an empty
    // line stands before the closing dot.
    onWire += "\r\n.\r\n";
    // Written out step by step because the message has to be read slowly. The answer to EHLO names
    // no extensions, so neither SIZE nor a login appears in the dialogue.
    PeerScript script;
    script.startTLS(certificates().localhost, certificates().localhostKey)
        .reply("220 ready\r\n")
        .awaitLine()
        .reply("250 relay\r\n")
        .awaitLine()
        .reply("250 ok\r\n")
        .awaitLine()
        .reply("250 ok\r\n")
        .awaitLine()
        .reply("354 go\r\n")
        .awaitMessageSlowly(64 * 1024, 1)
        .reply("250 queued\r\n")
        .awaitLine()
        .reply("221 bye\r\n");
    ScriptedPeer peer(std::move(script));
    const std::string error = raisedMessage([&] {
        SMTP session(relayOn(peer.port(), Relay::Security::implicitTLS, ""), limitMs);
        mail::MessageBuilder builder;
        builder.setTo("tom@example.org");
        builder.setFrom("fay@example.org");
        builder.setSubject("Hi");
        // A width beyond the body: the wrap, which counts across line ends, leaves it as it is.
        builder.setBody(std::move(body), 1 << 30);
        session.send(std::move(builder).finish(session.localName()));
        session.quit();
    });
    EXPECT_EQ(error, nothingRaised);
    const std::string wire = peer.received();
    // The expected body begins 15 bytes further on: 11 for "Subject: Hi" and 4 for the two line
    // ends.
    const std::size_t bodyStart = wire.find("Subject: Hi\r\n\r\n");
    // This has to stop the test, since adding 15 to npos would wrap round to a small offset and
    // the checks below would compare the wrong place.
    ASSERT_NE(bodyStart, std::string::npos);
    // Compared inside EXPECT_TRUE so that a failure prints one short sentence; EXPECT_EQ would
    // print both strings of twenty megabytes.
    EXPECT_TRUE(wire.compare(bodyStart + 15, onWire.size(), onWire) == 0)
        << "the body on the wire differs from the body sent";
    // The exact length together with the ending leaves no room for a stray byte between the
    // closing dot and QUIT.
    EXPECT_TRUE(wire.size() == bodyStart + 15 + onWire.size() + quit.size() && wire.ends_with(quit))
        << "the wire does not end with the body and QUIT";
}

}  // namespace

namespace {

// What the log line will name when the check fails: the certificate check's own words.
TEST(RelayDialogue, AFailedCheckSaysWhatFailed) {
    struct Case {
        const char* name;
        std::string certificate;
        std::string key;
        std::string reason;
    };
    const Case cases[] = {
        {"another name", certificates().otherName, certificates().otherNameKey,
         "hostname mismatch"},
        {"an untrusted CA", certificates().stranger, certificates().strangerKey,
         "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(PeerScript().startTLS(c.certificate, c.key));
        // The connection goes to the address, but the certificate is checked against the name
        // passed to startTLS(), so "another name" fails although the peer was reached.
        Socket socket("127.0.0.1", peer.port());
        const std::string error = raisedMessage(
            [&] { socket.startTLS("localhost", certificates().authority.c_str(), limitMs); });
        // The exception carries the same general text for both causes; only tlsFailure() tells
        // them apart, and it must still be readable after the throw.
        EXPECT_EQ(error, socketError("Starting TLS."));
        EXPECT_EQ(socket.tlsFailure(), c.reason);
        EXPECT_FALSE(socket.usesTLS());
    }
}

}  // namespace
