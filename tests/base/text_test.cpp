/*
 * Pins down the small text helpers at their edges: reading numbers, trimming, finding a byte
 * within a word, and writing hex and decimal digits. Most tests walk a table of inputs and
 * results, while two work out what they expect, one by marking bytes singly and one by asking
 * snprintf. The tests share no state.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace {

// A digit count of 0 tells text without a number from a real "0", as both give the value 0. The
// count goes on past the clamp: 26 nines give UINT64_MAX and 26 digits.
struct DecimalCase {
    std::string_view text;
    std::uint64_t value;
    std::size_t digits;
};

TEST(LeadingDecimal, ReadsTheDigitsAtTheStartAndClampsWhatIsTooLarge) {
    const DecimalCase cases[] = {
        {"", 0, 0},
        {"x1", 0, 0},
        {" 1", 0, 0},
        {"-1", 0, 0},
        {"0", 0, 1},
        {"007", 7, 3},
        {"25 ", 25, 2},
        {"8M", 8, 1},
        {"18446744073709551615", UINT64_MAX, 20},
        {"18446744073709551616", UINT64_MAX, 20},
        {"99999999999999999999999999", UINT64_MAX, 26},
        {"1844674407370955161x", 1844674407370955161u, 19},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const LeadingDecimal number = leadingDecimal(c.text);
        EXPECT_EQ(number.value, c.value);
        EXPECT_EQ(number.digits, c.digits);
    }
}

TEST(TrimBlanks, TakesOffSpacesAndTabsAtBothEndsOnly) {
    EXPECT_EQ(trimBlanks(" \t form-data \t"), "form-data");
    EXPECT_EQ(trimBlanks("a b"), "a b");
    EXPECT_EQ(trimBlanks(" \t "), "");
    EXPECT_EQ(trimBlanks(""), "");
    // Line ends and other white space are not blanks.
    EXPECT_EQ(trimBlanks("\r\na\v"), "\r\na\v");
}

TEST(BytesEqualTo, MarksExactlyTheBytesThatEqualTheOneSought) {
    const char sought[] = {'+', ' ', '\0', '\x7F', '\x80', '\xFF'};
    for (const char byte : sought) {
        // When `other` reaches the sought byte itself, all eight places match and every byte must
        // be marked.
        for (int other = 0; other < 256; ++other) {
            // The sought byte in the even places, `other` in the odd ones: a carry from one
            // byte into its neighbour would show as a wrong bit.
            char bytes[8];
            for (int i = 0; i < 8; ++i) {
                bytes[i] = i % 2 == 0 ? byte : static_cast<char>(other);
            }
            std::uint64_t word;
            std::memcpy(&word, bytes, 8);
            std::uint64_t expected = 0;
            for (int i = 0; i < 8; ++i) {
                if (bytes[i] == byte) {
                    // The mark is set in memory and then copied into a word, just as the input is,
                    // so the expected bits follow the machine's byte order.
                    char marks[8] = {};
                    marks[i] = '\x80';
                    std::uint64_t mark;
                    std::memcpy(&mark, marks, 8);
                    expected |= mark;
                }
            }
            ASSERT_EQ(bytesEqualTo(word, byte), expected) << int(byte) << " among " << other;
        }
    }
}

TEST(DecimalFraction, ReadsWhatADoubleHoldsAndRefusesTheRest) {
    struct Case {
        const char* text;
        // Empty means refused. 1e-400 is refused rather than rounded to zero, although a written
        // "0" is accepted.
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0", 0.0},
        {"-0.5", -0.5},
        {"0.1", 0.1},
        {"1e3", 1000.0},
        {"-1E-2", -0.01},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        // Subnormal: a double holds it, though strtod speaks of a range error.
        {"5e-324", 5e-324},
        {"1e309", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e-400", std::nullopt},
        {"", std::nullopt},
        {"1.5x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimalFraction(c.text), c.value);
    }
}

TEST(AppendHex, WritesTwoDigitsHighFirstInTheLettersAsked) {
    std::string text = "=";
    appendHex(text, 0x0A);
    appendHex(text, 0xFF);
    appendHex(text, 0x00);
    appendHex(text, 0xB7, HexLetters::lower);
    EXPECT_EQ(text, "=0AFF00b7");
    // Only the low four bits choose the digit: 0x1C gives 12, hence 'C'.
    EXPECT_EQ(hexDigit(0x1C), 'C');
    EXPECT_EQ(hexDigit(0x1C, HexLetters::lower), 'c');
}

// The Date and Message-ID lines once came from printf; the digits must be the same.
TEST(AppendDecimal, WritesWhatPrintfWritesForTheSameWidth) {
    // The width counts the minus sign, and zeros go after it: -5 at width 4 is "-005". A number
    // longer than its width is not cut. LLONG_MIN has no positive counterpart in long long, so its
    // digits can't come from a plain negation.
    const struct {
        long long value;
        int width;
    } cases[] = {{0, 1},   {7, 1},    {7, 2},         {31, 2},        {2026, 4},
                 {999, 4}, {-5, 4},   {-5, 1},        {12345, 2},     {1798115583, 1},
                 {0, 0},   {-1, 0},   {LLONG_MAX, 1}, {LLONG_MIN, 1}, {LLONG_MIN, 24}};
    for (const auto& c : cases) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%0*lld", c.width, c.value);
        // The leading "x" shows that the digits are appended and the text before them stays.
        std::string text = "x";
        appendDecimal(text, c.value, c.width);
        EXPECT_EQ(text, std::string("x") + expected) << c.value << " width " << c.width;
    }
}

}  // namespace
