#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/encoded_words.hpp"
#include "support/encoded_word_reader.hpp"
#include "support/multilingual_subjects.hpp"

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
        if (words[i].starts_with("=?UTF-8?B?") && i + 1 < words.size()) {
            // Padding before the last word ends a reader's decoding of the run.
            EXPECT_EQ(bytes.size() % 3, 0u) << "a B word before the last with padding";
            EXPECT_EQ(words[i].find('=', 10), words[i].size() - 1);
        }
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

// B carries 45 bytes in 75 characters, but a word that the next one follows carries a
// multiple of 3, so that it has no padding: nine emoji make 36, and the rest go on.
TEST(EncodedWords, ABWordThatAnotherFollowsEndsOnAMultipleOfThreeBytes) {
    const struct {
        std::string text;
        std::size_t firstRoom;
        std::vector<std::string> decoded;
    } cases[] = {
        {repeated(emoji, 12), 75, {repeated(emoji, 9), repeated(emoji, 3)}},
        {repeated(uUmlaut, 30), 75, {repeated(uUmlaut, 21), repeated(uUmlaut, 9)}},
        {repeated(hiragana, 16), 75, {repeated(hiragana, 15), hiragana}},
        // The first word gets the room it is given when that holds a character...
        {repeated(hiragana, 3), 20, {repeated(hiragana, 2), hiragana}},
        // ...and the whole limit when it does not, for the caller to start a new line.
        {repeated(hiragana, 3), 15, {repeated(hiragana, 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string> words = encodedWords(c.text, c.firstRoom);
        std::vector<std::string> decoded;
        for (const std::string& word : words) {
            EXPECT_TRUE(word.starts_with("=?UTF-8?B?")) << word;
            decoded.push_back(decodedWord(word));
        }
        EXPECT_EQ(decoded, c.decoded);
    }
}

// Whole characters that never end on a multiple of 3 bytes ("a", then three-byte ones): such
// a word goes as Q, and B takes up again where it can.
TEST(EncodedWords, AWordThatBCannotEndWithoutPaddingGoesAsQ) {
    const std::string text = std::string("a") + repeated(hiragana, 40);
    const std::vector<std::string> words = encodedWords(text, 75);
    ASSERT_GE(words.size(), 3u);
    const std::string qWord = std::string("=?UTF-8?Q?a") + repeated("=E3=81=82", 6);
    EXPECT_EQ(words[0], qWord + "?=");
    EXPECT_EQ(decodedWord(words[1]), repeated(hiragana, 15));
    EXPECT_TRUE(words[1].starts_with("=?UTF-8?B?")) << words[1];
    expectWordsOf(text, 75);
}

// The subjects that readers cut short, and text of every mix of one- to four-byte characters.
TEST(EncodedWords, OnlyTheLastWordHasPadding) {
    std::vector<std::string> texts = {russianSubject, longUtf8Subject};
    for (const std::string& first : {std::string("a"), uUmlaut, hiragana, emoji}) {
        for (const std::string& second : {std::string("ab"), uUmlaut, hiragana, emoji}) {
            texts.push_back(repeated(first + second + hiragana, 20));
            texts.push_back(first + repeated(second, 40));
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        for (const std::size_t room : {75u, 69u, 40u, 24u}) {
            expectWordsOf(text, room);
        }
    }
}

}  // namespace
