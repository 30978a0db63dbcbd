/*
 * Checks that ReplyBuffer recognises whole SMTP replies however their bytes are split, refuses
 * oversized ones and moves on to the next. The table tests run each byte string through feed,
 * which appends it in pieces to a fresh buffer and turns the final state into text to compare.
 * Codes are tried before dropReply, since dropping removes the reply they are judged against. The
 * last test drives one buffer directly through two replies.
 */
#include <gtest/gtest.h>

#include <string>

#include "mail/reply_buffer.hpp"

namespace {

using State = ReplyBuffer::State;

const char* stateName(State state) {
    switch (state) {
        case State::incomplete:
            return "incomplete";
        case State::complete:
            return "complete";
        case State::tooLarge:
            return "too large";
    }
    return "?";
}

struct Outcome {
    std::string state;
    std::string lastLineCode;  // the code replyHasCode accepts, when complete
    std::size_t leftOver;      // bytes still held after dropReply
};

// Feeds the bytes in pieces of `piece` bytes, asking for the state after each one as the
// session does, and reports where the buffer ended up.
Outcome feed(const std::string& bytes, std::size_t piece) {
    ReplyBuffer buffer;
    State state = State::incomplete;
    // For non-empty bytes, piece must be above zero or the loop never advances. Ten bytes in
    // threes go in as 3, 3, 3 and 1.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        buffer.append(bytes.data() + at, std::min(piece, bytes.size() - at));
        state = buffer.state();
    }
    // Unless the final state is complete, nothing is dropped or measured, so a leftOver of 0 then
    // does not mean an empty buffer.
    Outcome outcome{stateName(state), "", 0};
    if (state == State::complete) {
        // When no code matches, lastLineCode stays empty, as the "25" case expects of a complete
        // reply.
        for (const char* code : {"220", "250", "354", "221", "550"}) {
            if (buffer.replyHasCode(code)) {
                outcome.lastLineCode = code;
            }
        }
        buffer.dropReply();
        outcome.leftOver = buffer.size();
    }
    return outcome;
}

TEST(ReplyBuffer, GathersWholeRepliesHoweverTheyArrive) {
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        {"one line", "250 ok\r\n", {"complete", "250", 0}},
        {"a line without its end", "250 ok", {"incomplete", "", 0}},
        {"a code alone", "250\r\n", {"complete", "250", 0}},
        {"a line shorter than a code", "25\r\n", {"complete", "", 0}},
        {"a line feed alone ends a line", "250 ok\n", {"complete", "250", 0}},
        {"multi-line, judged by its last line",
         "250-a\r\n250-b\r\n550 c\r\n",
         {"complete", "550", 0}},
        {"multi-line without its last line", "220-a\r\n220-b\r\n", {"incomplete", "", 0}},
        {"a dash after the fourth byte continues nothing", "220 a-b\r\n", {"complete", "220", 0}},
        {"a dash as the fourth byte of an empty text", "220-\r\n220 \r\n", {"complete", "220", 0}},
        {"bytes after the reply wait", "250 a\r\n221 b\r\n", {"complete", "250", 7}},
        {"part of the next reply waits", "354 go\r\n25", {"complete", "354", 2}},
    };
    for (const Case& c : cases) {
        // Single bytes part every CR from its LF; threes cut "250 ok\r\n" into "250", " ok" and
        // "\r\n". The outcome must match the one for the whole text at once.
        for (const std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Outcome got = feed(c.bytes, piece);
            EXPECT_EQ(got.state, c.outcome.state);
            EXPECT_EQ(got.lastLineCode, c.outcome.lastLineCode);
            EXPECT_EQ(got.leftOver, c.outcome.leftOver);
        }
    }
}

TEST(ReplyBuffer, RefusesAReplyOverSixtyFourKibibytes) {
    const std::size_t cap = ReplyBuffer::MAX_REPLY_SIZE;
    const std::string continuation = "250-" + std::string(94, 'x') + "\r\n";  // 100 bytes
    struct Case {
        const char* name;
        std::string bytes;
        const char* state;
    };
    // The code, its space and the line end take 6 bytes, so cap - 6 fills the cap exactly and cap
    // - 5 exceeds it by one.
    const Case cases[] = {
        {"a line of exactly the cap", "250 " + std::string(cap - 6, 'x') + "\r\n", "complete"},
        {"a line one byte over", "250 " + std::string(cap - 5, 'x') + "\r\n", "too large"},
        {"an unended line over the cap", std::string(cap + 1, 'x'), "too large"},
        {"an unended line at the cap", std::string(cap, 'x'), "incomplete"},
        {"many lines over the cap",
         [&] {
             // Each line is only 100 bytes, so it is their sum that passes the cap; the closing
             // 250 line must not turn the result into complete.
             std::string many;
             while (many.size() <= cap) {
                 many += continuation;
             }
             return many + "250 end\r\n";
         }(),
         "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.bytes, 512).state, c.state);
    }
}

TEST(ReplyBuffer, ReadsTheNextReplyAfterDroppingOne) {
    ReplyBuffer buffer;
    const std::string bytes = "250-first\r\n250 done\r\n221-bye\r\n221 now\r\n";
    buffer.append(bytes.data(), bytes.size());
    ASSERT_EQ(buffer.state(), State::complete);
    EXPECT_TRUE(buffer.replyHasCode("250"));
    buffer.dropReply();
    // The second reply arrived in the same append, so it must be complete without further bytes.
    ASSERT_EQ(buffer.state(), State::complete);
    EXPECT_TRUE(buffer.replyHasCode("221"));
    EXPECT_FALSE(buffer.replyHasCode("250"));
    buffer.dropReply();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.state(), State::incomplete);
}

}  // namespace
