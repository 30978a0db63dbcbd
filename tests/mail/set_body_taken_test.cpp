// A body handed over with std::move is wrapped where it lies instead of copied; what goes on
// the wire must be exactly what a copy of its C text gives.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mail/message_builder.hpp"
#include "mail/smtp_session.hpp"
#include "support/scripted_peer.hpp"

namespace {

constexpr int limitMs = 5000;

// Everything the peer saw after the blank line that ends the header lines.
template <typename Give>
std::string messageAfterHeaders(Give&& give) {
    ScriptedPeer peer(PeerScript::acceptingEverything());
    {
        SMTP session("127.0.0.1", peer.port(), limitMs);
        mail::MessageBuilder builder;
        builder.setTo("tom@example.org");
        builder.setFrom("fay@example.org");
        builder.setSubject("Hi");
        give(builder);
        session.send(std::move(builder).finish(session.localName()));
        session.quit();
    }
    const std::string wire = peer.received();
    const std::string headersEnd = "Subject: Hi\r\n\r\n";
    const std::size_t start = wire.find(headersEnd);
    return start == std::string::npos ? wire : wire.substr(start + headersEnd.size());
}

TEST(SetBodyTaken, SendsWhatACopyOfItsCTextSends) {
    struct Case {
        const char* name;
        std::string text;
        int width;
    };
    const Case cases[] = {
        {"empty", "", 74},
        {"dots, CR LF and a lone CR", ".a\r\n..b\rc " + std::string(90, 'w') + " d", 74},
        {"a long run of spaces before a word", std::string(300, ' ') + "word", 74},
        {"another width", "one two three four five six seven", 10},
        {"a NUL ends the text", std::string("kept \0 dropped", 14), 74},
        {"a NUL first leaves nothing", std::string("\0dropped", 8), 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copied = messageAfterHeaders(
            [&](mail::MessageBuilder& builder) { builder.setBody(c.text.c_str(), c.width); });
        const std::string taken = messageAfterHeaders([&](mail::MessageBuilder& builder) {
            std::string given = c.text;
            builder.setBody(std::move(given), c.width);
        });
        EXPECT_EQ(taken, copied);
        EXPECT_NE(copied.find("\r\n.\r\nQUIT\r\n"), std::string::npos) << copied;
    }
}

}  // namespace
