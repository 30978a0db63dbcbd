#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/header_lines.hpp"
#include "support/encoded_word_reader.hpp"

namespace {

// The physical lines of one header line, its final CR LF taken off.
std::vector<std::string> physicalLines(const std::string& line) {
    EXPECT_TRUE(line.ends_with("\r\n")) << line;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(line.substr(start, end - start));
    }
    return lines;
}

// The line as a reader unfolds it: every CR LF that a fold put in taken out.
std::string unfolded(const std::string& line) {
    std::string text;
    for (const std::string& piece : physicalLines(line)) {
        text += piece;
    }
    return text;
}

void expectWithinTheLimits(const std::string& line, std::size_t softLimit) {
    const std::vector<std::string> lines = physicalLines(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), softLimit) << lines[i];
        EXPECT_LE(lines[i].size(), mail::HEADER_LINE_HARD_LIMIT);
        EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos);
        if (i > 0) {
            EXPECT_TRUE(lines[i].starts_with(" ") || lines[i].starts_with("\t")) << lines[i];
            EXPECT_NE(lines[i].find_first_not_of(" \t"), std::string::npos) << "a blank line";
        }
    }
}

std::string words(int count, const std::string& word) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i == 0 ? "" : " ") + word;
    }
    return text;
}

// A display name goes before its address as a quoted-string (RFC 5322, section 3.4), which
// holds parentheses and commas as they are: a receiver finds one mailbox, with the typed name.
TEST(AddressLine, ANameIsAQuotedStringBeforeTheAddressInAngleBrackets) {
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"", "To: webmaster@example.org\r\n"},
        {"Webmaster", "To: \"Webmaster\" <webmaster@example.org>\r\n"},
        {"one\r\ntwo\fthree\vfour\x1c\x1f\x7f"
         "five\tsix",
         "To: \"one  two three four   five\tsix\" <webmaster@example.org>\r\n"},
        {"Say \"hi\"", "To: \"Say \\\"hi\\\"\" <webmaster@example.org>\r\n"},
        {"Bob\\", "To: \"Bob\\\\\" <webmaster@example.org>\r\n"},
        {"\"", "To: \"\\\"\" <webmaster@example.org>\r\n"},
        {"Smith, John", "To: \"Smith, John\" <webmaster@example.org>\r\n"},
        {"Webmaster), eve@evil.test (",
         "To: \"Webmaster), eve@evil.test (\" <webmaster@example.org>\r\n"},
        {"(a) \\(b\\)", "To: \"(a) \\\\(b\\\\)\" <webmaster@example.org>\r\n"},
        {"ann@example.net <eve@evil.test>",
         "To: \"ann@example.net <eve@evil.test>\" <webmaster@example.org>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool utf8 : {false, true}) {
            EXPECT_EQ(mail::addressLine("To: ", "webmaster@example.org", c.name, utf8), c.line);
        }
    }
}

// Without a charset to encode in, the name's own bytes go inside the quotes as they came.
TEST(AddressLine, ANameThatIsNotUtf8GoesQuotedAsItsBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"J\xFCrgen M\xFCller", "To: \"J\xFCrgen M\xFCller\" <webmaster@example.org>\r\n"},
        {"M\xFCller), eve@evil.test (",
         "To: \"M\xFCller), eve@evil.test (\" <webmaster@example.org>\r\n"},
        {"M\xFCller\\\"", "To: \"M\xFCller\\\\\\\"\" <webmaster@example.org>\r\n"},
    };
    for (const auto& [name, line] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mail::addressLine("To: ", "webmaster@example.org", name, false), line);
    }
}

// A name beyond ASCII in a mail that declares UTF-8, or one that holds "=?", goes as
// encoded-words before the address, with no quotes around them: readers need not decode
// encoded-words inside a quoted-string.
TEST(AddressLine, ANameThatNeedsEncodingGoesAsEncodedWordsWithoutQuotes) {
    const struct {
        std::string name;
        bool utf8;
    } cases[] = {
        {"J\xC3\xBCrgen M\xC3\xBCller", true},
        {"J\xC3\xBCrgen \"Jojo\" M\xC3\xBCller, (Chef)\\", true},
        {"=?UTF-8?B?SGVsbG8=?= (x)", false},
        {"=?UTF-8?B?SGVsbG8=?= \"x\"", true},
        {"\xD0\x92\xD0\xBE\xD0\xBF\xD1\x80\xD0\xBE\xD1\x81 \xD0\xBE \xD1\x87\xD0\xB0\xD1\x81\xD0"
         "\xB0\xD1\x85 \xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD1\x8B \xD0\xBC\xD0\xB0\xD0\xB3"
         "\xD0\xB0\xD0\xB7\xD0\xB8\xD0\xBD\xD0\xB0",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = mail::addressLine("From: ", "ann@example.net", c.name, c.utf8);
        ASSERT_TRUE(line.starts_with("From: =?UTF-8?")) << line;
        EXPECT_EQ(line.find('"'), std::string::npos) << line;
        const std::string value = unfolded(line).substr(6);
        ASSERT_TRUE(value.ends_with("?= <ann@example.net>")) << line;
        EXPECT_EQ(decodedWords(value.substr(0, value.size() - 18)), c.name);
        expectWithinTheLimits(line, 78);
    }
}

// A fold inside a display name would be read into it (GMime keeps its CR LF as spaces), so a
// quoted name stays whole on its line, and the address goes on where there is room.
TEST(AddressLine, AQuotedNameIsNeverFolded) {
    const std::string name = words(40, "Webmaster");
    const struct {
        std::string name;
        std::string line;
    } cases[] = {
        {name, "To: \"" + name + "\"\r\n <webmaster@example.org>\r\n"},
        {std::string(70, 'w'),
         "To: \"" + std::string(70, 'w') + "\"\r\n <webmaster@example.org>\r\n"},
        {std::string(40, 'w'), "To: \"" + std::string(40, 'w') + "\" <webmaster@example.org>\r\n"},
        {std::string(992, 'w'),
         "To: \"" + std::string(992, 'w') + "\"\r\n <webmaster@example.org>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(mail::addressLine("To: ", "webmaster@example.org", c.name, false), c.line);
    }
    // One byte more would pass the hard limit: encoded-words, which break between them.
    const std::string longest = std::string(993, 'w');
    const std::string line = mail::addressLine("To: ", "webmaster@example.org", longest, false);
    expectWithinTheLimits(line, 78);
    const std::string value = unfolded(line).substr(4);
    ASSERT_TRUE(value.ends_with("?= <webmaster@example.org>")) << line;
    EXPECT_EQ(decodedWords(value.substr(0, value.size() - 24)), longest);
}

// The operator's copies in one Cc line: the addresses as they are, comma and space between,
// folded before a space so that a long list stays within 78 characters a line.
TEST(AddressListLine, AddressesGoCommaSeparatedAndFoldBeforeTheSpaceThatWouldPassTheLine) {
    const std::string twenty = "abcdefghij@example.org";  // 22 characters
    const struct {
        const char* what;
        std::vector<std::string> addresses;
        std::string line;
    } cases[] = {
        {"one", {"owner@example.org"}, "Cc: owner@example.org\r\n"},
        {"two",
         {"owner@example.org", "accounts@example.org"},
         "Cc: owner@example.org, accounts@example.org\r\n"},
        {"three that fit on one line",
         {twenty, twenty, twenty},
         "Cc: " + twenty + ", " + twenty + ", " + twenty + "\r\n"},
        {"four: the fourth on a line of its own",
         {twenty, twenty, twenty, twenty},
         "Cc: " + twenty + ", " + twenty + ", " + twenty + ",\r\n " + twenty + "\r\n"},
        {"one longer than a line, after another",
         {twenty, std::string(70, 'l') + "@example.org"},
         "Cc: " + twenty + ",\r\n " + std::string(70, 'l') + "@example.org\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = mail::addressListLine("Cc: ", c.addresses);
        EXPECT_EQ(line, c.line);
        std::string joined;
        for (const std::string& address : c.addresses) {
            joined += (joined.empty() ? "" : ", ") + address;
        }
        EXPECT_EQ(unfolded(line), "Cc: " + joined);
    }
    std::vector<std::string> many(40, twenty);
    expectWithinTheLimits(mail::addressListLine("Cc: ", many), 78);
}

TEST(SubjectLine, TextThatLooksLikeAnEncodedWordIsEncodedSoThatItReadsAsTyped) {
    const std::string subjects[] = {
        "=?UTF-8?Q?Hi=0D=0ABcc:_eve@evil.test?=",
        "=?UTF-8?B?SGVsbG8=?=",
        "Re: =?",
        "a=?b",
    };
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject);
        for (const bool utf8 : {false, true}) {
            const std::string line = mail::subjectLine(subject, utf8);
            ASSERT_TRUE(line.starts_with("Subject: =?UTF-8?")) << line;
            EXPECT_EQ(decodedWords(unfolded(line).substr(9)), subject);
            expectWithinTheLimits(line, 78);
        }
    }
}

TEST(SubjectLine, PlainTextStaysAsItIsWithItsControlBytesAsSpaces) {
    const struct {
        std::string subject;
        bool utf8;
        std::string line;
    } cases[] = {
        {"Hello", false, "Subject: Hello\r\n"},
        {"", false, "Subject: \r\n"},
        {"a\fb\vc\x1c\x1d\x1e\x1f"
         "d\x7f"
         "e\r\nf\tg",
         false, "Subject: a b c    d e  f\tg\r\n"},
        // Undeclared bytes go as they came; declared ones as encoded-words.
        {"Gr\xFC\xDF"
         "e",
         false,
         "Subject: Gr\xFC\xDF"
         "e\r\n"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         true, "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"},
        // White space at the end never makes a line of its own.
        {std::string(70, 'x') + "          ", false,
         "Subject: " + std::string(70, 'x') + "          \r\n"},
        // A word too long for 78 stands alone on its line; the one after it goes on.
        {"a " + std::string(100, 'w') + " b", false,
         "Subject: a\r\n " + std::string(100, 'w') + "\r\n b\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(mail::subjectLine(c.subject, c.utf8), c.line);
    }
}

// 1,200 characters of ASCII: folded at white space, each line within 78, and unfolded the
// very text typed.
TEST(SubjectLine, ALongSubjectFoldsAtWhiteSpaceWithinTheLineLimit) {
    const std::string subjects[] = {
        words(200, "hello"),                    // 1,199 characters
        words(100, "a\t b"),                    // runs of mixed white space
        std::string(5, ' ') + words(300, "z"),  // white space first
    };
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject.substr(0, 20));
        const std::string line = mail::subjectLine(subject, false);
        expectWithinTheLimits(line, 78);
        EXPECT_EQ(unfolded(line), "Subject: " + subject);
        EXPECT_GT(physicalLines(line).size(), 5u);
    }
}

// A run without white space that no fold can bring under 998 goes as encoded-words, which
// any line can break between.
TEST(SubjectLine, ARunTooLongForAnyLineGoesAsEncodedWords) {
    const std::string subjects[] = {
        std::string(1200, 'x'),
        "short " + std::string(998, 'y'),       // past the limit even on a line of its own
        "Gr\xFC\xDF" + std::string(1000, 'e'),  // undeclared bytes too
    };
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject.substr(0, 10));
        const std::string line = mail::subjectLine(subject, false);
        expectWithinTheLimits(line, 78);
        EXPECT_EQ(decodedWords(unfolded(line).substr(9)), subject);
    }
    // Just under the hard limit, it stays as it is.
    const std::string longest = std::string(998 - 9, 'x');
    EXPECT_EQ(mail::subjectLine(longest, false), "Subject: " + longest + "\r\n");
}

}  // namespace
