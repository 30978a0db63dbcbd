/*
 * Checks the JSON writing helpers: how strings are escaped, how bytes that are not UTF-8 are
 * replaced, how the writer places its punctuation and how characters are counted and cut. One test
 * hands the output to the strict reader, so the two sides are held to the same grammar.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json_reader.hpp"

namespace {

using namespace std::string_literals;

// The input and what is expected of it: the quoted JSON string in the escaping test, but the bare
// repaired text in the replacement test, which adds the quotes itself.
struct Written {
    std::string text;
    std::string json;
};

TEST(JsonWriter, EscapesStringsAsTheGrammarRequires) {
    const Written cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\tline\ncr\rbs\bff\f", R"("tab\tline\ncr\rbs\bff\f")"},
        {"nul\0one\x01us\x1f"s, R"("nul\u0000one\u0001us\u001f")"},
        // DEL and '/' need no escape.
        {"del\x7f/", "\"del\x7f/\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    };
    for (const Written& row : cases) {
        std::string out;
        json::appendString(out, row.text);
        EXPECT_EQ(out, row.json) << row.text;
    }
}

TEST(JsonWriter, ReplacesEachInvalidRunWithOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    // One replacement stands for the longest start of a character that could still have become
    // valid. E2 82 lacks only its last byte, so it gives one; A0 may not follow ED, so ED A0 80
    // gives three.
    const Written cases[] = {
        {"Latin-1 caf\xE9", "Latin-1 caf" + fffd},
        {"\xC3", fffd},                                   // a lead cut short at the end
        {"\xC3(", fffd + "("},                            // a lead without its continuation
        {"\x80\x80", fffd + fffd},                        // stray continuations, one each
        {"\xC0\xAF", fffd + fffd},                        // an overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\xE2\x82", fffd},                               // a three-byte form cut short
        {"\xF0\x9F\x98", fffd},
        {"\xFF", fffd},
    };
    for (const Written& row : cases) {
        EXPECT_EQ(json::validUtf8(row.text), row.json) << row.text;
        std::string out;
        json::appendString(out, row.text);
        // No row holds a character that needs an escape, so the written string is the repaired
        // text between quotes.
        EXPECT_EQ(out, "\"" + row.json + "\"");
    }
}

TEST(JsonWriter, EveryByteGivesTextThatTheStrictReaderTakesBack) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    std::string out;
    json::appendString(out, all);
    const json::Value read = json::read(out, {});
    ASSERT_NE(read.string(), nullptr);
    // The ASCII half comes back as it was; each byte above it is one U+FFFD.
    EXPECT_EQ(read.string()->substr(0, 128), all.substr(0, 128));
    // 128 ASCII characters and 128 replacements: in ascending order no lead byte is followed by a
    // continuation byte, so no two bytes join.
    EXPECT_EQ(json::characterCount(*read.string()), 256u);
}

TEST(JsonWriter, PutsCommasAndColonsBetweenValues) {
    // The writer must put no comma after a key or an opening bracket, and must count a closed
    // array or object as a value, so that key c gets its comma.
    json::Writer writer;
    writer.beginObject()
        .key("a")
        .number(-12)
        .key("b")
        .beginArray()
        .string("x")
        .null()
        .beginObject()
        .endObject()
        .endArray()
        .key("c")
        .beginArray()
        .endArray()
        .endObject();
    EXPECT_EQ(writer.text(), R"({"a":-12,"b":["x",null,{}],"c":[]})");
}

TEST(JsonWriter, CountsAndCutsByCharacter) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    EXPECT_EQ(json::characterCount(text), 5u);
    // The characters take 1, 2, 3, 4 and 1 bytes, so the cuts are their running sums. Asking for 6
    // of the 5 characters gives the whole length, 11, again.
    const std::size_t cuts[] = {0, 1, 3, 6, 10, 11, 11};
    for (std::size_t characters = 0; characters < 7; ++characters) {
        EXPECT_EQ(json::prefixBytes(text, characters), cuts[characters]) << characters;
    }
}

}  // namespace
