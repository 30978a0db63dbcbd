#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/encoded_words.hpp"
#include "support/encoded_word_reader.hpp"

namespace {

using mail::encodedWords;

// What every list of words must be: each within its limit, whole characters, and the text.
void expectWordsOf(const std::string& text, std::size_t firstRoom) {
    const std::vector<std::string> words = encodedWords(text, firstRoom);
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i]);
        EXPECT_LE(words[i].size(), i == 0 ? firstRoom : mail::ENCODED_WORD_LIMIT);
        const std::string bytes = decodedWord(words[i]);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(mail::isUtf8(bytes)) << "a character cut between words";
        for (const char c : words[i]) {
            EXPECT_TRUE(c > ' ' && c < 0x7F && c != '(' && c != ')' && c != '"' && c != '\\');
        }
        joined += bytes;
    }
    EXPECT_EQ(joined, text);
}

TEST(Utf8Check, TakesOnlyWellFormedUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII, long enough for the eight-byte steps", true},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         true},
        {"\xE6\x97\xA5\xE6\x9C\xAC", true},               // 日本
        {"\xF0\x9F\x98\x80", true},                       // U+1F600
        {"\xF4\x8F\xBF\xBF", true},                       // U+10FFFF, the last
        {"\xEF\xBF\xBF", true},                           // U+FFFF
        {"caf\xE9", false},                               // Latin-1
        {"caf\xE9 and then a long run of ASCII", false},  // cut short before ASCII
        {"\xC3", false},                                  // cut short at the end
        {"\xE6\x97", false},
        {"\x80", false},              // a lone continuation byte
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong three bytes
        {"\xF0\x8F\xBF\xBF", false},  // overlong four bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3\x28", false},  // no continuation
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mail::isUtf8(text), valid);
        EXPECT_EQ(mail::isAscii(text), std::all_of(text.begin(), text.end(), [](char c) {
                      return static_cast<unsigned char>(c) < 0x80;
                  }));
    }
}

TEST(EncodedWords, ChoosesTheShorterEncodingAndEscapesWhatAWordCannotCarry) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         {"=?UTF-8?B?R3LDvMOfZQ==?="}},  // B is shorter: 12 against 15
        {"Die B\xC3\xA4"
         "ckerei M\xC3\xBCller in der Hauptstra\xC3\x9F"
         "e",
         {"=?UTF-8?Q?Die_B=C3=A4ckerei_M=C3=BCller_in_der_Hauptstra=C3=9Fe?="}},  // 53 to 56
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {"=?UTF-8?B?5pel5pys6Kqe?="}},   // 日本語
        // In Q, '=', '?', '_' and what a comment cannot hold are escaped; 75 characters whole.
        {"B\xC3\xA4"
         "ckerei Hans Lehmann (seit 1990) = Familie? a_b",
         {"=?UTF-8?Q?B=C3=A4ckerei_Hans_Lehmann_=28seit_1990=29_=3D_Familie=3F_a=5Fb?="}},
        {"", {}},
    };
    for (const auto& [text, words] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encodedWords(text, 75), words);
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
const std::string hiragana = "\xE3\x81\x82";   // あ, three bytes
const std::string uUmlaut = "\xC3\xBC";        // ü, two bytes

TEST(EncodedWords, SplitLongJapaneseWithEmojiIntoWholeCharactersOfAtMost75) {
    // 日本語の件名がとても長い場合 and an emoji, many times over: B words.
    const std::string sentence =
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D\xE3\x81\x8C"
        "\xE3\x81\xA8\xE3\x81\xA6\xE3\x82\x82\xE9\x95\xB7\xE3\x81\x84\xE5\xA0\xB4\xE5\x90\x88" +
        emoji;
    const std::string text = repeated(sentence, 12);
    const std::vector<std::string> words = encodedWords(text, 69);
    ASSERT_GT(words.size(), 10u);
    EXPECT_EQ(words.front().substr(0, 10), "=?UTF-8?B?");
    expectWordsOf(text, 69);
}

// Every position of the first multi-byte character against the word's end, in either
// encoding and for every room the first word may be given.
TEST(EncodedWords, NeverCutsACharacterWhereAWordEnds) {
    for (const std::string& wide : {emoji, hiragana, uUmlaut}) {
        for (int lead = 0; lead <= 70; ++lead) {
            for (const std::string& filler : {std::string("a"), hiragana}) {
                const std::string text = repeated(filler, lead) + repeated(wide, 30);
                SCOPED_TRACE(std::to_string(lead) + " before");
                for (const std::size_t room : {75u, 69u, 40u, 24u}) {
                    expectWordsOf(text, room);
                }
            }
        }
    }
}

// B carries 45 bytes in 75 characters: eleven emoji make 44, a twelfth would make 48.
TEST(EncodedWords, PutsTheFourByteCharacterThatWouldPassTheLimitIntoTheNextWord) {
    const std::vector<std::string> words = encodedWords(repeated(emoji, 12), 75);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(decodedWord(words[0]), repeated(emoji, 11));
    EXPECT_EQ(words[0].size(), 12u + 60u);
    EXPECT_EQ(decodedWord(words[1]), emoji);
    // The first word gets the room it is given when that holds a character...
    EXPECT_EQ(decodedWord(encodedWords(repeated(emoji, 3), 20).front()), emoji);
    // ...and the whole limit when it does not, for the caller to start a new line.
    EXPECT_EQ(decodedWord(encodedWords(repeated(emoji, 3), 19).front()), repeated(emoji, 3));
}

}  // namespace
