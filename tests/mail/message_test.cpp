// A finished mail stored as bytes and read back is the same mail, and sends the same bytes.
#include "mail/message.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mail/message_builder.hpp"
#include "mail/smtp_session.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"
#include "support/scripted_peer.hpp"

namespace {

// Runs a table of mails through serialize() and parseSerialized(), compares the two messages and
// both stored forms, then sends each through a session of its own and compares the bytes the peer
// received. The other tests use only the first mail of the table: one pins the exact stored
// layout, and one damages good bytes a place at a time and expects the same refusal for each
// damaged form. built() fixes the host and the moment, so the date is known beforehand, while the
// size and the Message-ID are read from the message.
constexpr int limitMs = 5000;
constexpr std::time_t moment = 1078650300;  // Sun, 7 Mar 2004

struct MailCase {
    const char* name;
    std::function<void(mail::MessageBuilder&)> fill;  // after To, From and Subject
};

// The fill function runs last, so it can override what is set here, as the UTF-8 case does with
// the subject. finish() is called on the moved builder, which must not be used again afterwards.
mail::Message built(const MailCase& c) {
    mail::MessageBuilder builder;
    builder.setTo("tom@example.org");
    builder.setFrom("fay@example.org");
    builder.setSubject("Hi");
    c.fill(builder);
    return std::move(builder).finish("host.test", moment);
}

// The length 8 is given because the literal holds a NUL: read as a C string it would end after
// "%PDF-", and the attachment would no longer test zero bytes.
const std::string fileBytes = std::string("%PDF-\0\x01\xFF", 8) + std::string(300, 'p');

// The plain mail must stay first: the tests below take it with front() and look for its body,
// "a\r\nb\r\n", in the stored bytes.
const std::vector<MailCase>& mails() {
    static const std::vector<MailCase> cases = {
        {"plain", [](mail::MessageBuilder& b) { b.setBody("a\nb", 74); }},
        {"UTF-8 in the subject, a name and the body",
         [](mail::MessageBuilder& b) {
             // The literal is split before the e because e is a hex digit: written in one piece,
             // \x9Fe would be read as a single escape that is too large for a char.
             b.setSubject(
                 "Gr\xC3\xBC\xC3\x9F"
                 "e");
             b.setFromName("J\xC3\xBCrgen");
             b.setBody("\xE6\x97\xA5\xE6\x9C\xAC\n", 74);
         }},
        {"a Reply-To and names",
         [](mail::MessageBuilder& b) {
             b.setReplyTo("ann@example.net");
             b.setToName("Tom Tell");
             b.setBody("x", 74);
         }},
        {"files attached",
         [](mail::MessageBuilder& b) {
             b.setBody(".first\nsecond", 74);
             b.attach({"cv.pdf", "application/pdf", fileBytes});
             b.attach(
                 {"\xC3\xBC"
                  "ber.txt",
                  "text/plain", "hello\r\n.\r\n"});
         }},
        {"a line past 998 bytes, in quoted-printable",
         [](mail::MessageBuilder& b) { b.setBody(std::string(2000, 'w'), 1 << 30); }},
        {"a long line of Latin-1, broken into lines",
         [](mail::MessageBuilder& b) { b.setBody(std::string(2000, '\xE9'), 1 << 30); }},
        {"an empty body", [](mail::MessageBuilder& b) { b.setBody("", 74); }},
        {"dots at line starts and every line end",
         [](mail::MessageBuilder& b) { b.setBody(".a\n..b\r\n.\rc\r\n.\r\n", 74); }},
    };
    return cases;
}

// Every byte a server saw of the message's transaction.
std::string wireOf(const mail::Message& message) {
    ScriptedPeer peer(PeerScript::acceptingEverything());
    {
        // The inner block destroys the session before the peer is asked for what it received, so
        // nothing can be added to the wire after that.
        SMTP session("127.0.0.1", peer.port(), limitMs);
        session.send(message);
        session.quit();
    }
    return peer.received();
}

TEST(StoredMessage, ReadsBackAsTheSameMailAndSendsTheSameBytes) {
    for (const MailCase& c : mails()) {
        SCOPED_TRACE(c.name);
        const mail::Message message = built(c);
        const std::string bytes = mail::serialize(message);
        const mail::Message back = mail::parseSerialized(bytes);
        EXPECT_EQ(back, message);
        EXPECT_EQ(mail::serialize(back), bytes);
        EXPECT_EQ(back.messageId(), message.messageId());
        const std::string wire = wireOf(message);
        EXPECT_EQ(wireOf(back), wire);
        // The moment is 09:05 UTC on that day. The check stops after the year, so it leaves the
        // hour and the zone offset open.
        EXPECT_NE(wire.find("DATA\r\nDate: Sun, 7 Mar 2004 "), std::string::npos) << wire;
    }
}

TEST(StoredMessage, NamesItsFormTheEnvelopeAndTheSizeBeforeTheContent) {
    const mail::Message message = built(mails().front());
    const std::string size = std::to_string(message.size());
    // Size counts only the content, the bytes after the blank line, and not the envelope lines
    // before it.
    EXPECT_EQ(mail::serialize(message),
              "formletter message 1\r\nFrom <fay@example.org>\r\n"
              "To <tom@example.org>\r\nSize " +
                  size + "\r\n\r\n" + message.content());
    EXPECT_EQ(message.content().size(), message.size());
    // The body was given as "a\nb": its bare LF has become CR LF, and the last line, which had no
    // end, has got one.
    EXPECT_TRUE(message.content().ends_with("Subject: Hi\r\n\r\na\r\nb\r\n"));
    const std::string id(message.messageId());
    EXPECT_TRUE(id.starts_with("<") && id.ends_with("@host.test>")) << id;
    EXPECT_NE(message.content().find("\r\nMessage-ID: " + id + "\r\n"), std::string::npos);
}

TEST(StoredMessage, BytesThatNoMessageWroteAreRefused) {
    const std::string good = mail::serialize(built(mails().front()));
    // This is the size line without its CR LF, taken from a second build. It is found in the good
    // bytes only while both builds have the same size.
    const std::string envelopeEnd = "Size " + std::to_string(built(mails().front()).size());
    // Changes the first match only. A pattern that is not found fails the test and names itself,
    // since otherwise a case would quietly run on undamaged bytes.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string bytes = good;
        const std::size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
    };
    // The size kept right, so that the fault itself is what is found.
    auto replacedInContent = [&](const std::string& from, const std::string& to) {
        std::string bytes = replaced(from, to);
        // Dropping the 5 characters of "Size " leaves the number. Turning "Subject: Hi" into
        // "Subject Hi" replaces 11 bytes by 10, so the stored size goes down by one.
        const std::string size =
            std::to_string(std::stoul(envelopeEnd.substr(5)) + to.size() - from.size());
        return bytes.replace(bytes.find(envelopeEnd), envelopeEnd.size(), "Size " + size);
    };
    // The damaged strings are built while this array is filled, before any case name is traced, so
    // a pattern that is missing shows up by its own text and not under a case name.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"another form", replaced("message 1", "message 2")},
        {"no sender", replaced("From <fay@example.org>\r\n", "")},
        {"a sender with a space", replaced("<fay@example.org>", "<fay @example.org>")},
        {"a recipient with a line break", replaced("<tom@example.org>", "<tom\n@example.org>")},
        {"no size", replaced(envelopeEnd + "\r\n", "")},
        {"a size with a leading zero", replaced(envelopeEnd, "Size 0" + envelopeEnd.substr(5))},
        {"a size one more", replaced(envelopeEnd, "Size 1" + envelopeEnd.substr(5))},
        {"content cut short", good.substr(0, good.size() - 1)},
        {"content with more after it", good + "x"},
        {"a header line without a colon", replacedInContent("Subject: Hi", "Subject Hi")},
        {"a header field name with a space", replacedInContent("Subject: Hi", "Sub ject: Hi")},
        {"a folded line first", replacedInContent("\r\n\r\nDate:", "\r\n\r\n Date:")},
        {"a lone LF in the body", replacedInContent("a\r\nb", "a\nb")},
        {"a lone CR in a header", replacedInContent("Subject: Hi", "Subject: H\ri")},
        {"a body whose last line has no CR LF", replacedInContent("\r\na\r\nb\r\n", "\r\na\r\nb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raisedMessage([&] { mail::parseSerialized(c.bytes); }),
                  smtpError("The stored message is not valid."));
    }
}

}  // namespace
