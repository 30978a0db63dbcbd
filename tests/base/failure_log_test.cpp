#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "base/failure_log.hpp"
#include "support/error_texts.hpp"

TEST(FailureLog, TheLineIsTheMessageThenTheDetailInBracketsThenOneLineFeed) {
    EXPECT_EQ(logLine(cgiError("Server not allowed.").c_str()),
              "formletter: " + cgiError("Server not allowed.") + "\n");
    EXPECT_EQ(logLine(smtpError("x.").c_str(), "server said: 550 no"),
              "formletter: " + smtpError("x.") + " (server said: 550 no)\n");
    EXPECT_EQ(logLine(nullptr), "formletter: An unkown error has happened.\n");
    EXPECT_EQ(logLine(nullptr, "server said: 421"),
              "formletter: An unkown error has happened. (server said: 421)\n");
    EXPECT_EQ(logLine(""), "formletter: \n");
}

TEST(FailureLog, EveryControlByteBecomesASpaceAndOtherBytesStay) {
    // "Error sending" carries a command, the mail body with a visitor's CR LF among them.
    EXPECT_EQ(logLine("Error sending Message: a\r\nformletter: forged\r\n command.", "\x1b[2J"),
              "formletter: Error sending Message: a  formletter: forged   command. ( [2J)\n");
    std::string every;
    for (int byte = 1; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    // Alone, 0x80 to 0x9F are C1 controls (0x9B is a terminal's CSI): spaces as well.
    std::string expected = "formletter: " + std::string(31, ' ');
    for (int byte = 32; byte < 256; ++byte) {
        expected += byte >= 0x7F && byte <= 0x9F ? ' ' : static_cast<char>(byte);
    }
    EXPECT_EQ(logLine(every.c_str()), expected + "\n");
}

// Readers that split lines at NEL, LINE SEPARATOR or PARAGRAPH SEPARATOR would start a
// forged line there, and a bidi control shows what follows it elsewhere: each such character
// becomes one space, and every other character stays.
TEST(FailureLog, UnicodeLineBreaksC1AndBidiControlsInUTF8BecomeOneSpaceEach) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\xC2\x85"
         "formletter: forged",
         "a formletter: forged"},  // U+0085 NEL
        {"a\xE2\x80\xA8"
         "formletter: forged",
         "a formletter: forged"},  // U+2028
        {"a\xE2\x80\xA9"
         "b",
         "a b"},  // U+2029
        {"a\xC2\x80"
         "b\xC2\x9B"
         "c\xC2\x9F"
         "d",
         "a b c d"},  // U+0080, U+009B, U+009F
        {"\xC2\xA0\xC3\x85\xC3\xA9\xE2\x80\xA7\xE2\x80\xAB\xF0\x9F\x98\x80",
         "\xC2\xA0\xC3\x85\xC3\xA9\xE2\x80\xA7 \xF0\x9F\x98\x80"},  // NBSP, Å, é, U+2027,
                                                                    // U+202B (a bidi control), 😀
        // The bidi controls would show the rest of the line reversed or moved: "cv\u202Efdp.exe"
        // reads as "cvexe.pdf".
        {"cv\xE2\x80\xAE"
         "fdp.exe",
         "cv fdp.exe"},  // U+202E
        {"a\xE2\x81\xA6"
         "b\xE2\x81\xA9"
         "c\xE2\x80\x8F"
         "d\xD8\x9C"
         "e",
         "a b c d e"},                                             // U+2066, U+2069, U+200F, U+061C
        {"\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x81\xA5\xE2\x81\xAA"},  // U+2065, U+206A stay
        {"\xC3\x9B\xC2", "\xC3\x9B\xC2"},  // Û whole, then a lone lead byte that is no control
        {"\xE2\x80", "\xE2 "},             // a cut sequence: its 0x80 stands alone
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(logLine(text.c_str()), "formletter: " + shown + "\n");
    }
}

TEST(FailureLog, ACutNeverSplitsAUTF8Character) {
    // 989 bytes of prefix and message, "é" twice and four digits make 997; a character of
    // four bytes more would pass 1,000, so the line ends before it.
    const std::string message =
        std::string(977, 'm') + "\xC3\xA9\xC3\xA9" + "1234" + "\xF0\x9F\x98\x80";
    const std::string line = logLine(message.c_str());
    EXPECT_EQ(line, "formletter: " + std::string(977, 'm') + "\xC3\xA9\xC3\xA9" + "1234\n");
}

TEST(FailureLog, TheLineIsCutAtAThousandBytesBeforeItsLineFeed) {
    const std::string prefix = "formletter: ";
    const struct {
        std::size_t messageBytes;
        std::size_t lineBytes;
    } cases[] = {
        {1000 - prefix.size() - 1, 999},
        {1000 - prefix.size(), 1000},
        {1000 - prefix.size() + 1, 1000},
        {100000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messageBytes);
        const std::string message(c.messageBytes, 'm');
        const std::string line = logLine(message.c_str());
        EXPECT_EQ(line.size(), c.lineBytes + 1);
        EXPECT_EQ(line, (prefix + message).substr(0, c.lineBytes) + "\n");
    }
    // The detail is cut as well, its closing bracket with it.
    const std::string line = logLine("m", std::string(2000, 'd').c_str());
    EXPECT_EQ(line, ("formletter: m (" + std::string(2000, 'd')).substr(0, 1000) + "\n");
}

TEST(FailureLog, TheLineForAnErrorHoldsItsMessageAndDetailButNotItsStatus) {
    SMTPException error("Timeout waiting for a response from the SMTP server.",
                        Failure::gatewayTimeout);
    EXPECT_EQ(logLineFor(error), "formletter: " + smtpTimeout + "\n");
    error.setLogDetail("server said: 4");
    EXPECT_EQ(logLineFor(error), "formletter: " + smtpTimeout + " (server said: 4)\n");
}

TEST(FailureLog, TheTagsStandBeforeTheMessageAndAreCutWithTheLine) {
    EXPECT_EQ(logTags(nullptr, nullptr), "");
    EXPECT_EQ(logTags(nullptr, ""), "");
    EXPECT_EQ(logTags(nullptr, "2001:db8::5"), "[client 2001:db8::5] ");
    const std::time_t moment = 1766567101;  // a moment of 2025-12-24, in UTC
    const std::string stamped = logTags(&moment, "203.0.113.5");
    ASSERT_EQ(stamped.size(),
              std::string("[2025-12-24 09:05:01 +0000] [client 203.0.113.5] ").size())
        << stamped;
    EXPECT_TRUE(stamped.starts_with("[2025-12-2")) << stamped;
    EXPECT_TRUE(stamped.ends_with("] [client 203.0.113.5] ")) << stamped;
    EXPECT_EQ(logLine("m.", "d", "[client 1.2.3.4] "), "formletter: [client 1.2.3.4] m. (d)\n");
    // A client text with a line break of its own cannot start a line either.
    EXPECT_EQ(logLine("m.", nullptr, logTags(nullptr, "1.2.3.4\nformletter: forged")),
              "formletter: [client 1.2.3.4 formletter: forged] m.\n");
    const std::string line = logLine(std::string(2000, 'm').c_str(), nullptr, "[client x] ");
    EXPECT_EQ(line.size(), LOG_LINE_LIMIT + 1);
}
