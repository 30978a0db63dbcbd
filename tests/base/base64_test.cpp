#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace {

struct Vector {
    std::string_view bytes;
    std::string_view text;
};

// RFC 4648 section 10, and bytes that use the last digits of the alphabet and every padding.
const Vector vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string_view("\xFB\xFF\xBF", 3), "+/+/"},
    {std::string_view("\0\0\0", 3), "AAAA"},
    {std::string_view("\xFF", 1), "/w=="},
    {std::string_view("\0user\0secret", 12), "AHVzZXIAc2VjcmV0"},
};

TEST(Base64, EncodesThePublishedVectors) {
    for (const Vector& v : vectors) {
        SCOPED_TRACE(std::string(v.text));
        EXPECT_EQ(base64::encoded(v.bytes), v.text);
        EXPECT_EQ(base64::encodedLength(v.bytes.size()), v.text.size());
    }
}

TEST(Base64, DecodesThePublishedVectors) {
    for (const Vector& v : vectors) {
        SCOPED_TRACE(std::string(v.text));
        const std::optional<std::string> bytes = base64::decoded(v.text);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, v.bytes);
    }
}

TEST(Base64, AppendingKeepsWhatTheTextHeld) {
    std::string line = "AUTH PLAIN ";
    base64::append(line, std::string_view("\0a\0b", 4));
    EXPECT_EQ(line, "AUTH PLAIN AGEAYg==");
}

TEST(Base64, EveryByteValueComesBackAsItWas) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    for (std::size_t cut = 0; cut < 4; ++cut) {
        const std::string part = bytes.substr(cut);
        EXPECT_EQ(base64::decoded(base64::encoded(part)), part);
    }
}

TEST(Base64, RefusesEveryTextThatIsNotCanonical) {
    const std::string_view refused[] = {
        "Zg",        // no padding
        "Zg=",       // padding short of a group
        "Zm9",       // a group cut short
        "Zh==",      // bits under the padding that are not zero
        "Zm9=",      // the same with one '='
        "Z===",      // three '='
        "====",      // padding only
        "Zg==Zg==",  // padding before the end
        "Zm=v",      // '=' inside a group
        "Zm9v\r\n",  // a line break
        "Zm 9v",     // a space
        "Zm9v-_==",  // the URL-safe alphabet
        "Zm9*",      // a byte of no alphabet
        "Zm9\x80",   // a byte above ASCII
    };
    for (const std::string_view text : refused) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(base64::decoded(text).has_value());
    }
    EXPECT_FALSE(base64::decoded(std::string_view("Zm9\0", 4)).has_value());
}

struct LineCase {
    std::size_t bytes;
    std::size_t lineLength;
    std::size_t lines;
    std::size_t lastLine;
};

TEST(Base64, LinesHoldTheirLengthWithCrlfBetweenThemAndNoneAfterTheLast) {
    const LineCase cases[] = {
        {0, 76, 0, 0},                       // nothing to write
        {57, 76, 1, 76},                     // exactly one full line
        {58, 76, 2, 4},                      // one byte into the second line
        {114, 76, 2, 76},                    // two full lines
        {1000, 76, 18, 44}, {10, 0, 1, 16},  // no line length: one line
        {9, 2, 3, 4},                        // shorter than a group: one group a line
        {12, 10, 2, 8},                      // taken down to 8
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, lines of " + std::to_string(c.lineLength));
        const std::string bytes(c.bytes, '\x5A');
        std::string text = "start:";
        base64::append(text, bytes, c.lineLength);
        EXPECT_EQ(text.size(), 6 + base64::encodedLength(c.bytes, c.lineLength));
        text.erase(0, 6);
        std::size_t lines = 0;
        std::string joined;
        std::size_t position = 0;
        while (position < text.size()) {
            const std::size_t end = text.find("\r\n", position);
            const std::string line = text.substr(position, end - position);
            ++lines;
            joined += line;
            if (end == std::string::npos) {
                EXPECT_EQ(line.size(), c.lastLine);
                break;
            }
            EXPECT_EQ(line.size(), c.lineLength < 4 ? 4 : c.lineLength / 4 * 4);
            position = end + 2;
            ASSERT_LT(position, text.size()) << "a CRLF after the last line";
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(joined, base64::encoded(bytes));
    }
}

}  // namespace
