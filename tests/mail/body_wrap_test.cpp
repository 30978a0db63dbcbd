#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mail/body_wrap.hpp"
#include "support/wrap_reference.hpp"

namespace {

std::string wrappedFast(std::string text, int width) {
    mail::wrapText(text.data(), width);
    return text;
}

TEST(WrapWhitespace, IsExactlyTheSixCharacters) {
    const std::string six = " \t\n\v\f\r";
    for (int byte = 1; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        SCOPED_TRACE(byte);
        EXPECT_EQ(mail::isWrapSpace(c), six.find(c) != std::string::npos);
    }
}

TEST(TokenLength, CountsTheWhitespaceRunAndTheWordAfterIt) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"word", 4},
        {"word rest", 4},
        {"  word rest", 6},
        {"   ", 3},  // whitespace alone at the end of the text
        {" \t\n\v\f\rx y", 7},
        {"\x80\xe9\xff z", 3},
    };
    for (const auto& [text, length] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mail::tokenLength(text), length);
        EXPECT_EQ(wrap_reference::tokenLength(text), length);
    }
}

TEST(WrapText, GivesEveryWorkedExampleAtWidthTen) {
    const std::pair<std::string, std::string> cases[] = {
        {"aaa bbb ccc ddd", "aaa bbb\nccc ddd"},
        // The text's own line feed ends a line: "gh ij kl" is a line of 8 and fits.
        {"abcdef\ngh ij kl", "abcdef\ngh ij kl"},
        {"abcdef\ngh ij klmn", "abcdef\ngh ij\nklmn"},
        {"ab: 1\n\ncd: 22", "ab: 1\n\ncd: 22"},
        {"abcdefghijkl mn", "abcdefghijkl\nmn"},
        {"ab  cdefghijklm", "ab\n\ncdefghijklm"},
        // The CR is the line's ninth character, and the line feed after it ends the line.
        {"abcdefgh\r\nij", "abcdefgh\r\nij"},
        {"abcdefghi\r\nij", "abcdefghi\n\nij"},
        {"abcdefghi ", "abcdefghi\n"},
        // White space before the text's own line feed belongs to the line it ends.
        {"abcdefgh  \nij", "abcdefgh\n \nij"},
        {"abcdefghijkl\nmn op", "abcdefghijkl\nmn op"},
        {"\n\n\nabc def ghi", "\n\n\nabc def\nghi"},
        {"abc\n", "abc\n"},
        {"", ""},
    };
    for (const auto& [text, result] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wrappedFast(text, 10), result);
        EXPECT_EQ(wrap_reference::wrapped(text, 10), result);
    }
}

// Each field of the mail body ends in two line feeds, so each field's line and each line the
// visitor typed is counted from its own start, never from what came before it.
TEST(WrapText, CountsEachFieldAndEachTypedLineFromItsOwnStart) {
    const std::string nineWords = "B: one two three four five six seven eight nine";
    ASSERT_EQ(nineWords.size(), 47u);
    const std::string fields = "A: " + std::string(30, 'a') + "\n\n" + nineWords + "\n\n";
    EXPECT_EQ(wrappedFast(fields, 74), fields);
    const std::string typed =
        "Name: Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\n\nEmail: zoe@example.org\n\nMessage: "
        "Hello,\r\nthis came through lighttpd, formletter and SMTP.\r\n.A line that begins "
        "with a full stop arrives as it was written.\n\n";
    EXPECT_EQ(wrappedFast(typed, 74), typed);
    // A line of exactly 73 characters fits at 74; one of 74 breaks at its last space.
    const std::string fits = "x: " + std::string(70, 'y');
    const std::string breaks = "x: " + std::string(66, 'y') + " zzzz";
    EXPECT_EQ(wrappedFast(fields + fits + "\n\n", 74), fields + fits + "\n\n");
    EXPECT_EQ(wrappedFast(fields + breaks, 74), fields + "x: " + std::string(66, 'y') + "\nzzzz");
}

TEST(WrapText, LeavesShortTextsWordsAndHighBytesWhole) {
    const std::string longWord(500, 'x');
    const std::string accented = "\xe9\xe8\xea\xeb\xe0\xe2\xe4\xf4\xf6\xfb\xfc\xe7";  // 12 bytes
    const std::pair<std::string, std::string> cases[] = {
        {longWord, longWord},          // no whitespace: unchanged, however long
        {"short text", "short text"},  // fewer than width characters
        {accented + " " + accented, accented + "\n" + accented},  // never split inside
        {"a\x85\xa0"
         "b c",
         "a\x85\xa0"
         "b c"},  // NEL and NBSP are word bytes
    };
    for (const auto& [text, result] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wrappedFast(text, 12), result);
    }
}

TEST(WrapText, ReturnsItsBuffer) {
    char text[] = "aaa bbb ccc";
    EXPECT_EQ(mail::wrapText(text, 5), text);
}

// Random texts rich in whitespace, and the shapes that make the literal steps rescan most,
// must come out of the fast wrap exactly as the literal steps give them.
TEST(WrapText, MatchesTheLiteralStepsOnRandomAndWorstCaseTexts) {
    std::mt19937 random(20040307);
    const char alphabet[] = {' ',  ' ', ' ', '\n', '\r', '\t',   '\v',
                             '\f', 'a', 'b', 'c',  '.',  '\x80', '\xff'};
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> length(0, 400);
    std::uniform_int_distribution<int> runLength(1, 40);
    const int widths[] = {-1, 0, 1, 2, 3, 10, 74, 1000};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int size = length(random);
        while (static_cast<int>(text.size()) < size) {
            // Runs of one character make long whitespace runs and long words likely.
            text.append(static_cast<std::size_t>(round % 2 == 0 ? 1 : runLength(random)),
                        alphabet[pick(random)]);
        }
        const int width = widths[round % std::size(widths)];
        SCOPED_TRACE("round " + std::to_string(round) + ", width " + std::to_string(width));
        ASSERT_EQ(wrappedFast(text, width), wrap_reference::wrapped(text, width)) << text;
    }
    const std::string worstCases[] = {
        std::string(3000, ' ') + "word",
        std::string(3000, ' '),
        std::string(100, 'w') + std::string(3000, '\n') + std::string(100, 'w'),
        "ab" + std::string(2000, ' ') + std::string(60, 'x') + " y",
        std::string(1500, ' ') + "a" + std::string(1500, '\t') + "b",
    };
    for (const std::string& text : worstCases) {
        for (const int width : {1, 10, 74}) {
            SCOPED_TRACE("size " + std::to_string(text.size()) + ", width " +
                         std::to_string(width));
            ASSERT_EQ(wrappedFast(text, width), wrap_reference::wrapped(text, width));
        }
    }
}

// A whitespace run before a word turns into empty lines until the rest fits on one line.
// Done one break at a time with a rescan each, a megabyte of it would never finish.
TEST(WrapText, AMegabyteOfWhitespaceBeforeAWordBecomesEmptyLines) {
    const std::size_t run = 1 << 20;
    const std::string result = wrappedFast(std::string(run, ' ') + "word", 74);
    // The rest that fits holds 73 characters: 69 spaces and the word.
    EXPECT_EQ(result, std::string(run - 69, '\n') + std::string(69, ' ') + "word");
}

TEST(WrapText, OnAStringStopsAtItsFirstNul) {
    std::string text("aaa bbb\0ccc ddd", 15);
    mail::wrapText(text, 5);
    EXPECT_EQ(text, std::string("aaa\nbbb\0ccc ddd", 15));
}

}  // namespace
