#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mail/message_builder.hpp"
#include "mail/message_id.hpp"
#include "mail/smtp_session.hpp"
#include "support/date_hidden.hpp"
#include "support/encoded_word_reader.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/peer_socket.hpp"
#include "support/raised.hpp"
#include "support/scripted_peer.hpp"
#include "support/wrap_reference.hpp"

namespace {

// A reply limit short enough that silence costs little, long enough for any loaded machine
// to answer a script in time.
constexpr int shortLimitMs = 300;
constexpr int limitMs = 5000;

// Answers in a dialogue script that are not bytes.
const std::string& hangUp = PeerScript::hangUpAnswer;
const std::string& silence = PeerScript::silenceAnswer;

const std::string& timeout = smtpTimeout;

const std::string mailFrom = "MAIL FROM: <fay@example.org>\r\n";
const std::string rcptTo = "RCPT TO: <tom@example.org>\r\n";
const std::string data = "DATA\r\n";
const std::string quit = "QUIT\r\n";

mail::MessageBuilder filledIn() {
    mail::MessageBuilder builder;
    builder.setTo("tom@example.org");
    builder.setFrom("fay@example.org");
    builder.setSubject("Hi");
    builder.setBody("a\nb", 74);
    return builder;
}

// The builder's mail, sent in the session, its Message-ID naming the host as HELO did.
void sendBuilt(SMTP& session, mail::MessageBuilder& builder) {
    session.send(std::move(builder).finish(session.localName()));
}
const std::string message = hiddenDateLine + hiddenMessageIdLine +
                            "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: Hi\r\n\r\n"
                            "a\r\nb\r\n.\r\n";

struct SessionRun {
    std::string error;
    std::string wire;
};

// Opens a session to a peer that plays `script`, has `use` work with it and closes it with
// quit(). What was raised comes back with every byte the peer saw. When something raises
// before quit(), the session is destroyed unclosed, as the request flow does then.
template <typename Use>
SessionRun runSession(PeerScript script, Use&& use, int replyLimitMs = limitMs) {
    ScriptedPeer peer(std::move(script));
    const int countBefore = SocketLibrary::liveCount();
    SessionRun run;
    run.error = raisedMessage([&] {
        SMTP session("127.0.0.1", peer.port(), replyLimitMs);
        use(session);
        session.quit();
    });
    EXPECT_EQ(SocketLibrary::liveCount(), countBefore) << "the session left the library held";
    run.wire = withDateAndMessageIdHidden(peer.received());
    return run;
}

void nothingMore(SMTP&) {}

struct DialogueCase {
    const char* name;
    std::vector<std::string> answers;
    std::string error;
    std::string wire;
    int replyLimitMs = limitMs;
};

void expectDialogues(const std::vector<DialogueCase>& cases, void (*use)(SMTP&)) {
    for (const DialogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionRun run = runSession(PeerScript::answering(c.answers), use, c.replyLimitMs);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.wire, c.wire);
    }
}

TEST(SmtpSession, OpensOnlyOnAWholeGreetingAndAcceptedHelo) {
    const std::string helo = heloLine();
    const std::string tooLong = [] {
        std::string lines;
        while (lines.size() <= 64 * 1024) {
            lines += "220-" + std::string(90, 'x') + "\r\n";
        }
        return lines + "220 end\r\n";
    }();
    std::string trickle;  // 20 pieces 50 ms apart: the last line comes long after the limit
    for (int line = 0; line < 19; ++line) {
        trickle += "220-more\r\n|";
    }
    trickle += "220 last\r\n";
    const std::vector<DialogueCase> cases = {
        {"greeted and accepted",
         {"220 ready\r\n", "250 hi\r\n", "221 bye\r\n"},
         nothingRaised,
         helo + quit},
        {"a greeting ended by a line feed alone",
         {"220 ready\n", "250 hi\n", "221 bye\n"},
         nothingRaised,
         helo + quit},
        // Refused or lost before HELO: no HELO and no QUIT go out.
        {"greeting 421", {"421 busy\r\n"}, waitingFor("220"), ""},
        {"greeting 554", {"554 no service\r\n"}, waitingFor("220"), ""},
        {"closed instead of a greeting", {hangUp}, waitingFor("220"), ""},
        {"silent", {silence}, timeout, "", shortLimitMs},
        {"a greeting over 64 KiB", {tooLong}, waitingFor("220"), ""},
        {"a greeting whose last line never comes",
         {"220-first\r\n", silence},
         timeout,
         "",
         shortLimitMs},
        // The limit counts from the start of the wait, not from the latest piece.
        {"a greeting still coming when the limit passes", {trickle}, timeout, "", shortLimitMs},
        // A greeting in several reads is still one greeting.
        {"multi-line in one read",
         {"220-first\r\n220 last\r\n", "250 hi\r\n", "221 bye\r\n"},
         nothingRaised,
         helo + quit},
        {"multi-line whose last line comes later",
         {"220-first\r\n|220 last\r\n", "250 hi\r\n", "221 bye\r\n"},
         nothingRaised,
         helo + quit},
        {"a first read of two bytes",
         {"22|0 ready\r\n", "250 hi\r\n", "221 bye\r\n"},
         nothingRaised,
         helo + quit},
        {"a greeting byte by byte",
         {"2|2|0| |o|k|\r|\n", "250 hi\r\n", "221 bye\r\n"},
         nothingRaised,
         helo + quit},
        {"a HELO reply split",
         {"220 ready\r\n", "25|0-hi\r\n|250 there\r\n", "221 bye\r\n"},
         nothingRaised,
         helo + quit},
        // HELO refused: the session never opened, so no QUIT.
        {"HELO refused", {"220 ready\r\n", "501 who\r\n"}, waitingFor("250"), helo},
        {"HELO not answered", {"220 ready\r\n", silence}, timeout, helo, shortLimitMs},
        {"closed after HELO", {"220 ready\r\n", hangUp}, waitingFor("250"), helo},
    };
    expectDialogues(cases, nothingMore);
}

TEST(SmtpSession, SaysHeloLocalhostWhenTheHostHasNoName) {
    if (!peer_socket::blankHostName()) {
        GTEST_SKIP() << "this system cannot give the test a host without a name";
    }
    const SessionRun run = runSession(
        PeerScript::answering({"220 ready\r\n", "250 hi\r\n", "221 bye\r\n"}), nothingMore);
    EXPECT_EQ(run.error, nothingRaised);
    EXPECT_EQ(run.wire, "HELO localhost\r\n" + quit);
}

TEST(SmtpSession, TheFirstRefusalEndsTheTransactionAndQuitGoesOutUnlessAReplyWasOverdue) {
    const std::string helo = heloLine();
    const std::string ok = "250 ok\r\n";
    const std::string hello[] = {"220 ready\r\n", "250 hi\r\n"};
    auto answers = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), std::begin(hello), std::end(hello));
        return rest;
    };
    const std::vector<DialogueCase> cases = {
        {"all accepted", answers({ok, ok, "354 go\r\n", "250 queued\r\n", "221 bye\r\n"}),
         nothingRaised, helo + mailFrom + rcptTo + data + message + quit},
        {"sender refused", answers({"550 no\r\n", "221 bye\r\n"}), waitingFor("250"),
         helo + mailFrom + quit},
        {"recipient refused: no DATA", answers({ok, "550 unknown\r\n", "221 bye\r\n"}),
         waitingFor("250"), helo + mailFrom + rcptTo + quit},
        {"DATA answered 250: no header line", answers({ok, ok, "250 what\r\n", "221 bye\r\n"}),
         waitingFor("354"), helo + mailFrom + rcptTo + data + quit},
        {"message refused", answers({ok, ok, "354 go\r\n", "554 spam\r\n", "221 bye\r\n"}),
         waitingFor("250"), helo + mailFrom + rcptTo + data + message + quit},
        // Once a reply is overdue, QUIT would only wait again: the session just closes.
        {"sender not answered", answers({silence}), timeout, helo + mailFrom, shortLimitMs},
        {"recipient not answered", answers({ok, silence}), timeout, helo + mailFrom + rcptTo,
         shortLimitMs},
        {"DATA not answered", answers({ok, ok, silence}), timeout, helo + mailFrom + rcptTo + data,
         shortLimitMs},
        {"message not answered", answers({ok, ok, "354 go\r\n", silence}), timeout,
         helo + mailFrom + rcptTo + data + message, shortLimitMs},
        {"closed instead of answering DATA", answers({ok, ok, hangUp}), waitingFor("354"),
         helo + mailFrom + rcptTo + data},
        {"closed instead of accepting the message", answers({ok, ok, "354 go\r\n", hangUp}),
         waitingFor("250"), helo + mailFrom + rcptTo + data + message},
        // The goodbye fails too; the refusal that came first is what the owner hears.
        {"recipient refused, QUIT refused", answers({ok, "550 unknown\r\n", "500 what\r\n"}),
         waitingFor("250"), helo + mailFrom + rcptTo + quit},
        {"replies split and multi-line",
         answers({"2|50 ok\r\n", "250-fine\r\n|250 ok\r\n", "35|4 go\r\n", "250|-a\r\n250 b\r\n",
                  "221 bye\r\n"}),
         nothingRaised, helo + mailFrom + rcptTo + data + message + quit},
    };
    expectDialogues(cases, [](SMTP& session) {
        mail::MessageBuilder builder = filledIn();
        sendBuilt(session, builder);
    });
}

// The operator's log learns what the server said; the page does not. A time-out reports the
// gateway's silence, every other failure of the dialogue a bad gateway.
TEST(SmtpSession, ARefusalCarriesItsLastReplyLineAsTheLogDetailAndEachFailureItsKind) {
    const struct {
        const char* what;
        std::vector<std::string> answers;
        const char* detail;  // null: none
        Failure failure;
    } cases[] = {
        {"a one-line refusal",
         {"220 ready\r\n", "250 hi\r\n", "550 5.7.1 Relaying denied\r\n"},
         "server said: 550 5.7.1 Relaying denied",
         Failure::badGateway},
        {"the last line of several",
         {"220 ready\r\n", "250 hi\r\n", "550-5.1.1 first\r\n550 5.1.1 last\n"},
         "server said: 550 5.1.1 last",
         Failure::badGateway},
        {"a refused greeting",
         {"554 go away\r\n"},
         "server said: 554 go away",
         Failure::badGateway},
        {"a hang-up: no reply to quote",
         {"220 ready\r\n", "250 hi\r\n", hangUp},
         nullptr,
         Failure::badGateway},
        {"silence", {"220 ready\r\n", "250 hi\r\n", silence}, nullptr, Failure::gatewayTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(PeerScript::answering(c.answers));
        try {
            SMTP session("127.0.0.1", peer.port(), shortLimitMs);
            session.command("MAIL FROM: <a@b.example>\r\n", "250");
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception& error) {
            EXPECT_EQ(error.failure(), c.failure);
            EXPECT_EQ(error.logDetail() == nullptr ? "(none)" : std::string(error.logDetail()),
                      c.detail == nullptr ? "(none)" : c.detail);
            EXPECT_EQ(std::string(error.getMessage()).find("said"), std::string::npos);
        }
    }
}

// quit() raises what went wrong; a session destroyed unclosed says QUIT just the same and
// keeps its failure to itself. Either way the connection is closed and the library let go.
TEST(SmtpSession, QuitRaisesItsFailureAndAnUnclosedSessionPutsItAside) {
    const std::string helo = heloLine();
    struct Case {
        const char* name;
        std::string answer;
        std::string error;
    };
    const Case cases[] = {
        {"221", "221 bye\r\n", nothingRaised},
        {"221 multi-line and split", "221-see\r\n|221 you\r\n", nothingRaised},
        {"500", "500 what\r\n", waitingFor("221")},
        {"closed", hangUp, waitingFor("221")},
        {"silent", silence, timeout},
    };
    for (const Case& c : cases) {
        for (const bool closedByOwner : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (closedByOwner ? ", quit()" : ", destroyed"));
            ScriptedPeer peer(PeerScript::answering({"220 ready\r\n", "250 hi\r\n", c.answer}));
            const int countBefore = SocketLibrary::liveCount();
            std::string error = nothingRaised;
            std::string again = nothingRaised;
            {
                SMTP session("127.0.0.1", peer.port(),
                             c.answer == silence ? shortLimitMs : limitMs);
                if (closedByOwner) {
                    error = raisedMessage([&] { session.quit(); });
                    EXPECT_EQ(SocketLibrary::liveCount(), countBefore);
                    again = raisedMessage([&] { session.quit(); });  // does nothing
                }
            }
            EXPECT_EQ(error, closedByOwner ? c.error : nothingRaised);
            EXPECT_EQ(again, nothingRaised);
            EXPECT_EQ(SocketLibrary::liveCount(), countBefore);
            EXPECT_EQ(peer.received(), helo + quit);
        }
    }
}

TEST(SmtpSession, AServerNameThatDoesNotResolveIsASocketError) {
    const int countBefore = SocketLibrary::liveCount();
    EXPECT_EQ(raisedMessage([] { SMTP session("nosuch.invalid", 25, shortLimitMs); }),
              socketError("Getting server address."));
    EXPECT_EQ(SocketLibrary::liveCount(), countBefore);
}

TEST(SmtpSession, ATextWithoutAnExpectedCodeLeavesItsAnswerForTheNextExpect) {
    PeerScript script = PeerScript::answering({"220 ready\r\n", "250 hi\r\n"});
    script.awaitLine().reply("250 noop\r\n");
    script.awaitLine().reply("250 first\r\n550 second\r\n");
    script.awaitLine().reply("221 bye\r\n");
    const SessionRun run = runSession(std::move(script), [](SMTP& session) {
        session.command("NOOP\r\n");
        session.expect("250");
        session.command("RSET\r\n", "250");  // one read brings two replies;
        session.expect("550");               // the second waits for the next expect
    });
    EXPECT_EQ(run.error, nothingRaised);
    EXPECT_EQ(run.wire, heloLine() + "NOOP\r\nRSET\r\n" + quit);
}

const std::string utf8Declared =
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n";

// The exact header and body lines: names in parentheses only when not empty, line breaks
// in names and the subject turned into spaces, the body made ready for the wire.
TEST(SmtpSession, SendsTheHeaderLinesAndBodyByteForByte) {
    struct Case {
        const char* name;
        const char* toName;
        const char* fromName;
        const char* subject;
        std::string body;
        std::string lines;  // from the To line to the end of data
    };
    const Case cases[] = {
        {"no names", nullptr, nullptr, "Hi", "a\nb",
         "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: Hi\r\n\r\na\r\nb\r\n.\r\n"},
        {"empty names", "", "", "Hi", "x",
         "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: Hi\r\n\r\nx\r\n.\r\n"},
        {"names", "Tom Tell", "Fay", "Hi", "x",
         "To: \"Tom Tell\" <tom@example.org>\r\nFrom: \"Fay\" <fay@example.org>\r\n"
         "Subject: Hi\r\n\r\n"
         "x\r\n.\r\n"},
        {"line breaks in names and subject", "one\r\ntwo", "x\ny", "line\rbreak\nhere", "x",
         "To: \"one  two\" <tom@example.org>\r\nFrom: \"x y\" <fay@example.org>\r\n"
         "Subject: line break here\r\n\r\nx\r\n.\r\n"},
        {"empty subject and body", nullptr, nullptr, "", "",
         "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: \r\n\r\n\r\n.\r\n"},
        {"dots and a wrapped line", nullptr, nullptr, "Hi",
         ".a\n..b\nc.d " + std::string(80, 'w') + " e",
         "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: Hi\r\n\r\n"
         "..a\r\n...b\r\nc.d\r\n" +
             std::string(80, 'w') + "\r\ne\r\n.\r\n"},
        // Beyond ASCII and all UTF-8: declared, and each value beyond ASCII encoded; an
        // ASCII value stays as it is. The body's bytes do not change.
        {"UTF-8 subject, name and body", "J\xC3\xBCrgen M\xC3\xBCller", "Fay",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e\n.J\xC3\xBCrgen",
         "To: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <tom@example.org>\r\n"
         "From: \"Fay\" <fay@example.org>\r\n"
         "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n" +
             utf8Declared +
             "\r\nGr\xC3\xBC\xC3\x9F"
             "e\r\n..J\xC3\xBCrgen\r\n.\r\n"},
        {"UTF-8 in the body alone", "Tom", nullptr, "Hi", "\xE6\x97\xA5",
         "To: \"Tom\" <tom@example.org>\r\nFrom: fay@example.org\r\nSubject: Hi\r\n" +
             utf8Declared + "\r\n\xE6\x97\xA5\r\n.\r\n"},
        {"UTF-8 in a name alone, its line breaks spaces first", nullptr, "F\xC3\xA4y\r\nX", "Hi",
         "x",
         "To: tom@example.org\r\nFrom: =?UTF-8?Q?F=C3=A4y__X?= <fay@example.org>\r\n"
         "Subject: Hi\r\n" +
             utf8Declared + "\r\nx\r\n.\r\n"},
        // A Latin-1 body beside a UTF-8 subject: not all UTF-8, so nothing is declared and
        // every byte goes as it is.
        {"a Latin-1 body", nullptr, nullptr,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "caf\xE9",
         "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: Gr\xC3\xBC\xC3\x9F"
         "e\r\n\r\ncaf\xE9\r\n.\r\n"},
        {"a Latin-1 name", "M\xFCller", nullptr, "Hi", "x",
         "To: \"M\xFCller\" <tom@example.org>\r\nFrom: fay@example.org\r\nSubject: Hi\r\n\r\n"
         "x\r\n.\r\n"},
    };
    const std::string opening =
        heloLine() + mailFrom + rcptTo + data + hiddenDateLine + hiddenMessageIdLine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionRun run = runSession(PeerScript::acceptingEverything(), [&](SMTP& session) {
            mail::MessageBuilder builder;
            builder.setTo("tom@example.org");
            builder.setFrom("fay@example.org");
            if (c.toName != nullptr) {
                builder.setToName(c.toName);
            }
            if (c.fromName != nullptr) {
                builder.setFromName(c.fromName);
            }
            builder.setSubject(c.subject);
            builder.setBody(c.body.c_str(), 74);
            sendBuilt(session, builder);
        });
        EXPECT_EQ(run.error, nothingRaised);
        EXPECT_EQ(run.wire, opening + c.lines + quit);
    }
}

// The header section as a reader unfolds it: each field's lines, the first with its name.
std::vector<std::vector<std::string>> headerFields(const std::string& wire) {
    const std::size_t start = wire.find("DATA\r\n") + 6;
    const std::size_t end = wire.find("\r\n\r\n", start);
    std::vector<std::vector<std::string>> fields;
    for (std::size_t at = start; at < end + 2;) {
        const std::size_t lineEnd = wire.find("\r\n", at);
        const std::string line = wire.substr(at, lineEnd - at);
        if (line.starts_with(" ") && !fields.empty()) {
            fields.back().push_back(line);
        } else {
            fields.push_back({line});
        }
        at = lineEnd + 2;
    }
    return fields;
}

// Long values beyond ASCII: one encoded-word a line after the first, no line over 78, and
// a display name that leaves no room on its address's line starts the next, parentheses
// and all.
TEST(SmtpSession, FoldsLongEncodedValuesOneWordALineWithinTheLineLimit) {
    const std::string japanese =
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D"
        "\xF0\x9F\x98\x80";  // 日本語の件名 and an emoji
    std::string subject;
    std::string toName;
    for (int i = 0; i < 8; ++i) {
        subject += japanese;
        toName += japanese + " ";
    }
    const std::string fromName = "J\xC3\xBCrgen M\xC3\xBCller";
    const std::string from = std::string(60, 'f') + "@example.org";
    const SessionRun run = runSession(PeerScript::acceptingEverything(), [&](SMTP& session) {
        mail::MessageBuilder builder;
        builder.setTo("tom@example.org");
        builder.setFrom(from.c_str());
        builder.setToName(toName.c_str());
        builder.setFromName(fromName.c_str());
        builder.setSubject(subject.c_str());
        builder.setBody("x", 74);
        sendBuilt(session, builder);
    });
    EXPECT_EQ(run.error, nothingRaised);
    std::map<std::string, std::vector<std::string>> byName;
    for (const std::vector<std::string>& field : headerFields(run.wire)) {
        for (const std::string& line : field) {
            EXPECT_LE(line.size(), 78u) << line;
        }
        // One word a line, but for the address that may end the name's last line.
        for (std::size_t i = 1; i < field.size(); ++i) {
            const std::size_t space = field[i].find(' ', 1);
            EXPECT_TRUE(space == std::string::npos || field[i].compare(space, 2, " <") == 0)
                << "two words on " << field[i];
        }
        byName[field.front().substr(0, field.front().find(' '))] = field;
    }
    auto unfolded = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line;
        }
        return text;
    };
    const std::vector<std::string>& subjectLines = byName["Subject:"];
    EXPECT_GT(subjectLines.size(), 2u);
    EXPECT_EQ(decodedWords(unfolded(subjectLines).substr(9)), subject);
    const std::string toField = unfolded(byName["To:"]);
    ASSERT_TRUE(toField.starts_with("To: =?UTF-8?B?")) << toField;
    ASSERT_TRUE(toField.ends_with("?= <tom@example.org>")) << toField;
    EXPECT_EQ(decodedWords(toField.substr(4, toField.size() - 4 - 18)), toName);
    EXPECT_EQ(byName["From:"], (std::vector<std::string>{"From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?=",
                                                         " <" + from + ">"}));
    EXPECT_TRUE(byName.contains("MIME-Version:"));
}

// The Message-ID names the host as HELO does, and is new in every mail of every session.
TEST(SmtpSession, GivesEveryMailAMessageIdOfItsOwnThatNamesTheHeloHost) {
    const std::string helo = heloLine();
    const std::string host = mail::dotAtom(helo.substr(5, helo.size() - 7));
    std::vector<std::string> seen;
    for (int session = 0; session < 2; ++session) {
        ScriptedPeer peer(PeerScript::acceptingEverything());
        EXPECT_EQ(raisedMessage([&] {
                      SMTP smtp("127.0.0.1", peer.port(), limitMs);
                      mail::MessageBuilder builder = filledIn();
                      sendBuilt(smtp, builder);
                      smtp.quit();
                  }),
                  nothingRaised);
        const std::string id = messageIdOf(peer.received());
        ASSERT_NE(id, "") << peer.received();
        EXPECT_EQ(id.substr(id.find('@')), "@" + (host.empty() ? "localhost" : host) + ">");
        EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
        seen.push_back(id);
    }
}

TEST(SmtpSession, ARefusedAddressKeepsTheOneBeforeIt) {
    const SessionRun run = runSession(PeerScript::acceptingEverything(), [](SMTP& session) {
        mail::MessageBuilder builder = filledIn();
        EXPECT_EQ(raisedMessage([&] { builder.setTo("tom@example"); }),
                  smtpError("Invalid address."));
        EXPECT_EQ(raisedMessage([&] { builder.setFrom("fay\r\n@example.org"); }),
                  smtpError("Invalid address."));
        sendBuilt(session, builder);
    });
    EXPECT_EQ(run.error, nothingRaised);
    EXPECT_EQ(run.wire, heloLine() + mailFrom + rcptTo + data + message + quit);
}

// Reply-To stands right after From, and is checked like the other addresses.
TEST(SmtpSession, WritesAReplyToLineAfterFromOnlyWhenGivenOne) {
    const SessionRun run = runSession(PeerScript::acceptingEverything(), [](SMTP& session) {
        mail::MessageBuilder builder = filledIn();
        builder.setFromName(
            "Gr\xC3\xBC\xC3\x9F"
            "e");
        builder.setReplyTo("ann@example.net");
        EXPECT_EQ(raisedMessage([&] { builder.setReplyTo("ann@example"); }),
                  smtpError("Invalid address."));
        sendBuilt(session, builder);
    });
    EXPECT_EQ(run.error, nothingRaised);
    EXPECT_EQ(run.wire, heloLine() + mailFrom + rcptTo + data + hiddenDateLine +
                            hiddenMessageIdLine +
                            "To: tom@example.org\r\n"
                            "From: =?UTF-8?B?R3LDvMOfZQ==?= <fay@example.org>\r\n"
                            "Reply-To: ann@example.net\r\nSubject: Hi\r\n" +
                            utf8Declared + "\r\na\r\nb\r\n.\r\n" + quit);
}

TEST(SmtpSession, PreparesTheBodyForTheWire) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\r\n.\r\n"},
        {"a\nb", "a\r\nb\r\n.\r\n"},
        {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n\r\n.\r\n"},
        {"\r\r\n\n", "\r\n\r\n\r\n\r\n.\r\n"},
        {".a\n..b\nc.d", "..a\r\n...b\r\nc.d\r\n.\r\n"},
        {".", "..\r\n.\r\n"},
        {"a\r.b\n.c", "a\r\n..b\r\n..c\r\n.\r\n"},  // after a lone CR too
        {"x\r\n.\r\n", "x\r\n..\r\n\r\n.\r\n"},     // a body's own end-of-data line
    };
    for (const auto& [body, wire] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(SMTP::prepareForWire(body), wire);
    }
}

struct LargeMessage {
    std::string body;
    std::string onWire;  // wrapped at 74 and made ready for the wire
};

// About 20 MB of words, line ends of every kind and lines that begin with a dot, different
// all through, so that a lost, doubled or reordered piece shows. Made once per process.
const LargeMessage& largeMessage() {
    static const LargeMessage message = [] {
        std::mt19937 random(20040307);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> wordLength(1, 12);
        std::uniform_int_distribution<int> separator(0, 15);
        const char* const separators[] = {"\n", "\n.", "\r\n"};
        LargeMessage made;
        made.body.reserve(21u << 20);
        while (made.body.size() < (20u << 20)) {
            const int which = separator(random);
            made.body += which < 3 ? separators[which] : " ";
            for (int left = wordLength(random); left > 0; --left) {
                made.body += static_cast<char>(letter(random));
            }
        }
        made.onWire = SMTP::prepareForWire(wrap_reference::wrapped(made.body, 74));
        return made;
    }();
    return message;
}

// Where two long texts first differ (npos when they are equal), so that a failure does not
// print megabytes.
std::size_t firstDifference(const std::string& got, const std::string& expected) {
    if (got == expected) {
        return std::string::npos;
    }
    const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    return static_cast<std::size_t>(differ.first - got.begin());
}

PeerScript untilData() {
    return PeerScript::answering(
        {"220 ready\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"});
}

const std::string headers = hiddenDateLine + hiddenMessageIdLine +
                            "To: tom@example.org\r\nFrom: fay@example.org\r\nSubject: Big\r\n\r\n";

void sendLarge(SMTP& session, const std::string& body) {
    mail::MessageBuilder builder;
    builder.setTo("tom@example.org");
    builder.setFrom("fay@example.org");
    builder.setSubject("Big");
    builder.setBody(body.c_str(), 74);
    sendBuilt(session, builder);
}

// The server reads 64 KiB at a time with a pause after each, so the connection fills up and
// the session must send the rest as room comes.
TEST(SmtpSession, ALargeBodyReachesASlowReaderWholeAndByteForByte) {
    const std::string& body = largeMessage().body;
    const std::string& bodyOnWire = largeMessage().onWire;
    PeerScript script = untilData();
    script.awaitMessageSlowly(64 * 1024, 1).reply("250 queued\r\n");
    script.awaitLine().reply("221 bye\r\n");
    const SessionRun run =
        runSession(std::move(script), [&](SMTP& session) { sendLarge(session, body); });
    EXPECT_EQ(run.error, nothingRaised);
    const std::string expected =
        heloLine() + mailFrom + rcptTo + data + headers + bodyOnWire + quit;
    EXPECT_EQ(run.wire.size(), expected.size());
    EXPECT_EQ(firstDifference(run.wire, expected), std::string::npos);
}

TEST(SmtpSession, AServerThatTakesNothingForTheLimitFailsTheSend) {
    const std::string& body = largeMessage().body;
    const std::string& bodyOnWire = largeMessage().onWire;
    PeerScript script = untilData();
    script.stall();
    ScriptedPeer peer(std::move(script));
    const int countBefore = SocketLibrary::liveCount();
    const std::string error = raisedMessage([&] {
        SMTP session("127.0.0.1", peer.port(), shortLimitMs);
        sendLarge(session, body);
    });
    // The page names the body by the start of its first line, not by its 20 MB.
    const std::size_t firstLineEnd = bodyOnWire.find("\r\n");
    ASSERT_LT(firstLineEnd, 60u);
    EXPECT_EQ(error, smtpError("Error sending " + bodyOnWire.substr(0, firstLineEnd) +
                               "... command to the SMTP server."));
    EXPECT_EQ(SocketLibrary::liveCount(), countBefore);
}

TEST(SmtpSession, AnErrorNamesAShortCommandWholeAndAnyOtherTextByTheStartOfItsFirstLine) {
    const std::string sixty(60, 'x');
    struct Case {
        std::string sent;
        std::string named;
    };
    const Case cases[] = {
        {"QUIT\r\n", "QUIT\r\n"},
        {"MAIL FROM: <fay@example.org>\r\n", "MAIL FROM: <fay@example.org>\r\n"},
        {"\r\n", "\r\n"},
        {"NOOP", "NOOP"},
        {"a\r", "a\r"},
        {std::string(98, 'x') + "\r\n", std::string(98, 'x') + "\r\n"},
        // Past 100 bytes, though it is one line.
        {std::string(99, 'x') + "\r\n", sixty + "..."},
        {std::string(101, 'x'), sixty + "..."},
        // More than one line, though short.
        {"Subject: Hi\r\n\r\n", "Subject: Hi..."},
        {"a\r\nb\r\n", "a..."},
        {"a\nb", "a..."},
        {"a\rb", "a..."},
        {"\r\n.\r\n", "..."},
        {sixty + "yz\r\nmore\r\n", sixty + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(SMTP::namedInError(c.sent), c.named);
    }
}

// Each kind of line end, four million times over: a body made only of such lines must take
// no longer than its length, however the lines end. A search past each line's end for a
// line feed that never comes would never finish here.
TEST(SmtpSession, PreparesMillionsOfShortLinesOfEveryEnding) {
    const std::size_t lines = 1 << 22;
    struct Case {
        const char* name;
        std::string line;
        std::string onWire;
    };
    const Case cases[] = {
        {"lone CRs", "x\r", "x\r\n"},
        {"lone LFs", "x\n", "x\r\n"},
        {"CR LF pairs", "x\r\n", "x\r\n"},
        {"empty lines after lone CRs", "\r", "\r\n"},
        {"empty lines after lone LFs", "\n", "\r\n"},
        {"dot lines", ".\r", "..\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        std::string expected;
        for (std::size_t line = 0; line < lines; ++line) {
            body += c.line;
            expected += c.onWire;
        }
        expected += "\r\n.\r\n";
        EXPECT_EQ(firstDifference(SMTP::prepareForWire(body), expected), std::string::npos);
    }
}

}  // namespace
