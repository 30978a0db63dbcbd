// The body's forms for lines past SMTP's 998 bytes: when a line is too long, quoted-printable
// that a reader undoes to the very bytes, and the undeclared body broken into lines that fit.
#include "mail/body_encoding.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

int hexDigit(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Undoes quoted-printable as RFC 2045 reads it, each hard line break a line feed: written
// apart from the encoder, so that it checks the encoder rather than repeats it.
std::string decoded(const std::string& encoded) {
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "=\r\n") == 0) {
            i += 2;
        } else if (encoded[i] == '=') {
            text += static_cast<char>(hexDigit(encoded[i + 1]) * 16 + hexDigit(encoded[i + 2]));
            i += 2;
        } else if (encoded.compare(i, 2, "\r\n") == 0) {
            text += '\n';
            ++i;
        } else {
            text += encoded[i];
        }
    }
    return text;
}

// Every encoded line holds at most 76 characters, only printable ASCII, space and tab, and
// no white space at its end.
void expectEncodedLines(const std::string& encoded) {
    std::size_t start = 0;
    while (start <= encoded.size()) {
        std::size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) {
            end = encoded.size();
        }
        const std::string line = encoded.substr(start, end - start);
        EXPECT_LE(line.size(), 76u) << line;
        if (!line.empty()) {
            EXPECT_NE(line.back(), ' ') << line;
            EXPECT_NE(line.back(), '\t') << line;
        }
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE((byte >= 32 && byte <= 126) || c == '\t') << line;
        }
        start = end + 2;
    }
}

// The text with each of its line ends (CR LF, a lone LF or CR) a line feed, as the wire
// makes them all CR LF.
std::string withLineFeeds(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(BodyEncoding, ALineIsTooLongPastNineHundredNinetyEightBytesOnTheWire) {
    const std::pair<std::string, bool> cases[] = {
        {std::string(998, 'a'), false},
        {std::string(999, 'a'), true},
        {std::string(1, '.').append(996, 'a'), false},
        {std::string(1, '.').append(997, 'a'), true},  // the doubled '.' makes it 999
        {"short\n" + std::string(999, 'b') + "\nshort", true},
        {std::string(998, 'a') + "\r\n" + std::string(998, 'b'), false},
        {std::string(998, 'a') + "\r" + std::string(998, 'b'), false},
        {std::string(5000, '\n'), false},
        {"", false},
    };
    for (const auto& [text, overlong] : cases) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(mail::hasOverlongLine(text), overlong);
    }
}

// A message's own lines end in CR LF and keep their dots as they are: the session doubles
// them as they go. The shape counts those dots apart from the line ends' growth.
TEST(BodyEncoding, TheMessagesLinesEndInCrLfAndKeepTheirDots) {
    const struct {
        std::string text;
        std::string lines;
        std::size_t dots;
    } cases[] = {
        {"", "", 0},
        {"a\nb", "a\r\nb", 0},
        {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n", 0},
        {".a\n..b\r.\rc.d", ".a\r\n..b\r\n.\r\nc.d", 3},
        {"\n\n\n\n\n\n\n\n\n.", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const mail::WireShape shape = mail::wireShapeOf(c.text);
        EXPECT_EQ(shape.dots, c.dots);
        std::string lines(c.text.size() + shape.growth - shape.dots, '\0');
        EXPECT_EQ(mail::writeCrLfLines(c.text, lines.data()), lines.data() + lines.size());
        EXPECT_EQ(lines, c.lines);
    }
}

// The session's quick look for a line that starts with '.' agrees with the shape's count of
// them, wherever the dot falls: at the text's start, at its end, and on each side of every
// block that the look takes at a time. A '.' that starts no line is no such dot.
TEST(BodyEncoding, ALineStartingWithADotIsFoundWhereverItLies) {
    const std::string plain = "word word, word\r\nno dot.here\r\n\r\nend.\r\n";
    std::string lines;
    while (lines.size() < 300) {
        lines += plain;
    }
    EXPECT_FALSE(mail::hasLineStartingWithDot(lines));
    EXPECT_FALSE(mail::hasLineStartingWithDot(""));
    EXPECT_FALSE(mail::hasLineStartingWithDot("a.\r\n"));
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at] == '\r' || lines[at] == '\n') {
            continue;  // the lines keep their CR LF ends, as a message's do
        }
        std::string text = lines;
        text[at] = '.';
        SCOPED_TRACE(at);
        EXPECT_EQ(mail::hasLineStartingWithDot(text), mail::wireShapeOf(text).dots > 0);
    }
    EXPECT_TRUE(mail::hasLineStartingWithDot(lines + "."));
    EXPECT_TRUE(mail::hasLineStartingWithDot("."));
}

// Lines of LFs only, made where they lie from the end backwards, come out as the forward
// writer makes them elsewhere: short and long lines, runs of LFs of every length around the
// eight taken at a time, at the text's start and end.
TEST(BodyEncoding, LineFeedsBecomeCrLfWhereTheyLieAsTheyDoElsewhere) {
    std::vector<std::string> texts = {"", "a", "\n", "a\nb", ".a\n\n", "no line end at all"};
    for (std::size_t run = 1; run <= 26; ++run) {
        const std::string lineFeeds(run, '\n');
        texts.push_back(lineFeeds);
        texts.push_back(lineFeeds + "word");
        texts.push_back("word" + lineFeeds);
        texts.push_back("a line of some length, longer than a word\n" + lineFeeds + "b" +
                        lineFeeds);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const mail::WireShape shape = mail::wireShapeOf(text);
        const std::size_t growth = shape.growth - shape.dots;
        std::string expected(text.size() + growth, '\0');
        mail::writeCrLfLines(text, expected.data());
        std::string inPlace = text;
        inPlace.resize(text.size() + growth);
        EXPECT_EQ(mail::lineFeedsToCrLfInPlace(inPlace.data(), text.size(), growth),
                  inPlace.data() + inPlace.size());
        EXPECT_EQ(inPlace, expected);
    }
}

TEST(BodyEncoding, QuotedPrintableGivesTheseBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a=b", "a=3Db"},
        {"trailing space \nand tab\t\n", "trailing space=20\r\nand tab=09\r\n"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr=C3=BC=C3=9Fe"},
        {"one\r\ntwo\rthree\nfour", "one\r\ntwo\r\nthree\r\nfour"},
        {"\x01\x7F\xFF", "=01=7F=FF"},
        {"Message: " + std::string(70, 'u') + "\n\n",
         "Message: " + std::string(66, 'u') + "=\r\n" + std::string(4, 'u') + "\r\n\r\n"},
        // The last character of a line may take the 76th column; no '=' is needed after it.
        {std::string(76, 'x'), std::string(76, 'x')},
        {std::string(77, 'x'), std::string(75, 'x') + "=\r\n" + "xx"},
        // An escape is never split by a soft break.
        {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},
    };
    for (const auto& [text, encoded] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(mail::quotedPrintable(text), encoded);
    }
}

// A pasted URL of 1,200 bytes, and random texts of every byte: a reader gets the bytes back,
// each line end as one line feed, and no encoded line passes 76 characters.
TEST(BodyEncoding, QuotedPrintableIsUndoneToTheSameBytes) {
    const std::string url = "https://example.org/search?q=" + std::string(1171, 'q');
    ASSERT_EQ(url.size(), 1200u);
    std::vector<std::string> texts = {"Link: " + url + "\n\n", url + " " + url + "\r\n"};
    std::mt19937 random(25);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 3000);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int size = length(random);
        for (int i = 0; i < size; ++i) {
            // Mostly letters and spaces, so that long lines and line-end spaces are common.
            const int pick = byte(random);
            text += pick < 128 ? 'a' : pick < 200 ? ' ' : static_cast<char>(byte(random));
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const std::string encoded = mail::quotedPrintable(text);
        ASSERT_EQ(decoded(encoded), withLineFeeds(text)) << testing::PrintToString(text);
        expectEncodedLines(encoded);
        EXPECT_FALSE(mail::hasOverlongLine(encoded));
    }
}

TEST(BodyEncoding, AnUndeclaredBodyIsBrokenIntoLinesThatFit) {
    const std::string latin1 =
        "Gr\xFC\xDF"
        "e ";
    const std::string line = latin1 + std::string(2500 - latin1.size(), 'z');
    const std::string broken = mail::brokenIntoWireLines("a\r\n" + line + "\n\n");
    EXPECT_EQ(broken, "a\r\n" + line.substr(0, 998) + "\n" + line.substr(998, 998) + "\n" +
                          line.substr(1996) + "\n\n");
    EXPECT_FALSE(mail::hasOverlongLine(broken));
    // A piece that would begin with '.' is one byte shorter, for the '.' the wire doubles.
    const std::string dots(1501, '.');
    const std::string dotsBroken = mail::brokenIntoWireLines(dots);
    EXPECT_EQ(dotsBroken, std::string(997, '.') + "\n" + std::string(504, '.'));
    EXPECT_FALSE(mail::hasOverlongLine(dotsBroken));
    const std::string fits = std::string(998, 'a') + "\r" + std::string(10, 'b');
    EXPECT_EQ(mail::brokenIntoWireLines(fits), fits);
}

}  // namespace
