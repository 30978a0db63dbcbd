/*
 * Checks through one table how mail::decodedAsReadersShow replaces encoded-words with the bytes
 * they carry. Text that only resembles a word must come back unchanged, and so must a word that
 * appears only as the result of decoding.
 */
#include "mail/decoded_words.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(DecodedWords, EachWordGivesItsBytesWhereverItStands) {
    struct Case {
        // Left empty where a row continues the point of the one above.
        const char* what;
        std::string text;
        std::string shown;
    };
    // In the Latin-1 rows each byte becomes the code point of the same number, written in UTF-8:
    // FC gives C3 BC, and 85 gives C2 85.
    const Case cases[] = {
        {"a Q word", "=?utf-8?q?a_b=3Dc?=", "a b=c"},
        {"a B word", "=?UTF-8?B?Y3YuZXhl?=", "cv.exe"},
        {"B without its padding", "=?utf-8?b?YWI?=", "ab"},
        {"encoding letters in either case", "=?utf-8?Q?x?==?utf-8?b?eQ==?=", "xy"},
        {"next to other text", "cv=?utf-8?q?=2Eexe?=.pdf", "cv.exe.pdf"},
        {"white space between words dropped", "=?utf-8?q?a?= \t =?utf-8?q?b?=", "ab"},
        {"", "=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
        {"white space before text kept", "=?utf-8?q?a?= b", "a b"},
        {"", "a =?utf-8?q?b?=", "a b"},
        {"a language", "=?utf-8*de?q?=C3=BC?=", "\xC3\xBC"},
        {"US-ASCII as it is", "=?us-ascii?q?a=2E?=", "a."},
        {"another charset as Latin-1 in UTF-8", "=?iso-8859-1?q?=FC=85?=", "\xC3\xBC\xC2\x85"},
        {"", "=?windows-1252?b?/w==?=", "\xC3\xBF"},
        {"not a word: no end", "=?utf-8?q?abc", "=?utf-8?q?abc"},
        {"not a word: no charset", "=??q?abc?=", "=??q?abc?="},
        {"not a word: another encoding", "=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"not a word: white space inside", "=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
        {"decoded once only", "=?utf-8?q?=3D=3Futf-8=3Fq=3Fx=3F=3D?=", "=?utf-8?q?x?="},
        {"plain text", "cv.pdf", "cv.pdf"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The parentheses build a std::string first, as two char pointers cannot be added.
        SCOPED_TRACE(c.what + (" " + c.text));
        EXPECT_EQ(mail::decodedAsReadersShow(c.text), c.shown);
    }
}
