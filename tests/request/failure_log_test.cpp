/*
 * Checks the text of one log line as a pure string, with no program run or server. A message and
 * an optional detail go in, and the tests compare the whole result, so the prefix, brackets,
 * replaced bytes and final line feed are all pinned. The last test builds the line from an
 * exception instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "request/failure_log.hpp"
#include "support/error_texts.hpp"

TEST(FailureLog, TheLineIsTheMessageThenTheDetailInBracketsThenOneLineFeed) {
    EXPECT_EQ(logLine(cgiError("Server not allowed.").c_str()),
              "formletter: " + cgiError("Server not allowed.") + "\n");
    EXPECT_EQ(logLine(smtpError("x.").c_str(), "server said: 550 no"),
              "formletter: " + smtpError("x.") + " (server said: 550 no)\n");
    // A null message gets the unknown-error text, while an empty one, below, stays empty and
    // leaves the prefix with its trailing space.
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
    // Starts at 1 because a zero byte would end the C string early.
    for (int byte = 1; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    // Bytes 1 to 31 give the 31 spaces; 127 is the one other byte replaced, and 128 to 255 must
    // pass unchanged.
    std::string expected = "formletter: " + std::string(31, ' ');
    for (int byte = 32; byte < 256; ++byte) {
        expected += byte == 0x7F ? ' ' : static_cast<char>(byte);
    }
    EXPECT_EQ(logLine(every.c_str()), expected + "\n");
}

TEST(FailureLog, TheLineIsCutAtAThousandBytesBeforeItsLineFeed) {
    const std::string prefix = "formletter: ";
    // The prefix takes 12 bytes, so a 988-byte message fills the line exactly and one of 989 loses
    // its last byte.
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
        // The line feed comes on top of the limit, so the longest result is 1001 bytes.
        EXPECT_EQ(line.size(), c.lineBytes + 1);
        EXPECT_EQ(line, (prefix + message).substr(0, c.lineBytes) + "\n");
    }
    // The detail is cut as well, its closing bracket with it.
    const std::string line = logLine("m", std::string(2000, 'd').c_str());
    // "formletter: m (" takes 15 bytes, which leaves room for 985 of the 2000.
    EXPECT_EQ(line, ("formletter: m (" + std::string(2000, 'd')).substr(0, 1000) + "\n");
}

TEST(FailureLog, TheLineForAnErrorHoldsItsMessageAndDetailButNotItsStatus) {
    SMTPException error("Timeout waiting for a response from the SMTP server.",
                        Failure::gatewayTimeout);
    EXPECT_EQ(logLineFor(error), "formletter: " + smtpTimeout + "\n");
    // Set on the same object, so the detail alone accounts for the difference between the two
    // lines.
    error.setLogDetail("server said: 4");
    EXPECT_EQ(logLineFor(error), "formletter: " + smtpTimeout + " (server said: 4)\n");
}
