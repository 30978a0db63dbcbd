/*
 * Checks the strict JSON reader with tables of texts: what it accepts, what it refuses and at
 * which byte, and how its limits and typed getters behave. The helper shown turns a parsed value
 * into short text by calling itself through arrays and objects, so an accepted row can be compared
 * as one string. Both the accepted and the refused rows also go through json_reference::canonical,
 * which must reach the same verdict, so the two readings can't drift apart unnoticed.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/json_reference.hpp"

namespace {

using namespace std::string_literals;

// The value written back in one canonical form, so that a table can say what was read.
std::string shown(const json::Value& value) {
    // The kind decides which getter holds something, so each case dereferences its own getter
    // without a check. The marks keep the kinds apart: the number 1 shows as #1 and the string as
    // '1'.
    switch (value.kind()) {
        case json::Kind::null:
            return "null";
        case json::Kind::boolean:
            return *value.boolean() ? "true" : "false";
        case json::Kind::number:
            return "#" + *value.numberText();
        case json::Kind::string:
            return "'" + *value.string() + "'";
        case json::Kind::array: {
            std::string out = "[";
            for (const json::Value& item : *value.array()) {
                // The opening bracket alone makes the size 1, so a comma goes before each item but
                // the first: for [1,2], out grows from "[" to "[#1" and then, its size now 3, to
                // "[#1,#2".
                out += (out.size() > 1 ? "," : "") + shown(item);
            }
            return out + "]";
        }
        case json::Kind::object: {
            std::string out = "{";
            for (const json::Member& member : *value.object()) {
                out += (out.size() > 1 ? "," : "") + member.name + ":" + shown(member.value);
            }
            return out + "}";
        }
    }
    // Reached only if kind() gives a value outside the enumerators above; no row expects this
    // text, so the comparison would fail.
    return "?";
}

// A JSON text and the form that shown gives for it, which is not JSON itself.
struct Accepted {
    std::string text;
    std::string read;
};

TEST(JsonReader, ReadsEveryKindOfValueAsWritten) {
    const Accepted cases[] = {
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {" \t\r\n0 \n", "#0"},
        {"-0", "#-0"},
        {"12.50e+3", "#12.50e+3"},
        {"1E-2", "#1E-2"},
        {"\"\"", "''"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1,[2,[3]],{}]", "[#1,[#2,[#3]],{}]"},
        {"{\"a\":1,\"b\":[true,null]}", "{a:#1,b:[true,null]}"},
        {"{ \"a\" : \"x\" , \"A\" : \"y\" }", "{a:'x',A:'y'}"},
        {R"("\"\\\/\b\f\n\r\t")", "'\"\\/\b\f\n\r\t'"},
        {R"("\u0041\u00e9\u20AC")", "'A\xC3\xA9\xE2\x82\xAC'"},
        {R"("\ud83d\ude00")", "'\xF0\x9F\x98\x80'"},
        {R"("\u0000")", "'"s + '\0' + "'"},
        {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"", "'\xC3\xA9\xF0\x9F\x98\x80\x7F'"},
        {"{\"success\":true,\"error-codes\":[],\"hostname\":\"example.org\",\"score\":0.9}",
         "{success:true,error-codes:[],hostname:'example.org',score:#0.9}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(json::read(c.text)), c.read);
        // The fuzz target's second reading takes the same, so that its verdicts mean something.
        EXPECT_TRUE(json_reference::canonical(c.text, 64 * 1024, 32).has_value());
    }
}

// A text and the end of its error message, without the opening words that every JSON error shares.
// Positions count bytes from 0.
struct Refused {
    std::string text;
    const char* message;
};

TEST(JsonReader, RefusesWhatIsNotStrictlyOneValueAndSaysWhere) {
    // The first member's name again after a thousand others, and the object after that.
    std::string farApart = "[{";
    for (int i = 0; i < 1000; ++i) {
        farApart += "\"k" + std::to_string(i) + "\":0,";
    }
    farApart += "\"k0\":1},{\"a\":1}]";
    const Refused cases[] = {
        {farApart, "A member name is given twice in the object at byte 1."},
        {"", "The text ends where a value was expected at byte 0."},
        {"   ", "The text ends where a value was expected at byte 3."},
        {"\xEF\xBB\xBF{}", "A value was expected at byte 0."},
        {"{} {}", "Bytes follow the value at byte 3."},
        {"true false", "Bytes follow the value at byte 5."},
        {"{}\f", "Bytes follow the value at byte 2."},
        {"tru", "An unknown word at byte 0."},
        {"True", "A value was expected at byte 0."},
        {"nul", "An unknown word at byte 0."},
        {"NaN", "A value was expected at byte 0."},
        {"Infinity", "A value was expected at byte 0."},
        {"+1", "A value was expected at byte 0."},
        {"01", "Bytes follow the value at byte 1."},
        {"-", "A number needs a digit at byte 1."},
        {"-a", "A number needs a digit at byte 1."},
        {"1.", "A number needs a digit after '.' at byte 2."},
        {".5", "A value was expected at byte 0."},
        {"1e", "A number needs a digit in its exponent at byte 2."},
        {"1e+", "A number needs a digit in its exponent at byte 3."},
        {"1e400", "A number is out of range at byte 0."},
        {"-1e400", "A number is out of range at byte 0."},
        {"1e-400", "A number is out of range at byte 0."},
        {"[1,]", "A value was expected at byte 3."},
        {"[1 2]", "A ',' or ']' was expected at byte 3."},
        {"[", "The text ends where a value was expected at byte 1."},
        {"{\"a\":1,}", "A member name was expected at byte 7."},
        {"{'a':1}", "A member name was expected at byte 1."},
        {"{a:1}", "A member name was expected at byte 1."},
        {"{\"a\" 1}", "A ':' was expected at byte 5."},
        {"{\"a\":1 \"b\":2}", "A ',' or '}' was expected at byte 7."},
        {"{\"a\":1,\"a\":2}", "A member name is given twice in the object at byte 0."},
        {"[{\"success\":false,\"success\":true}]",
         "A member name is given twice in the object at byte 1."},
        {"{\"\\u0061\":1,\"a\":2}", "A member name is given twice in the object at byte 0."},
        {"\"abc", "A string is not closed at byte 4."},
        {"\"a\nb\"", "A control byte stands in a string at byte 2."},
        {"\"a\tb\"", "A control byte stands in a string at byte 2."},
        {"\"\\x\"", "An unknown escape at byte 1."},
        {"\"\\", "An unknown escape at byte 1."},
        {"\"\\u12\"", "A \\u escape needs four hex digits at byte 5."},
        {"\"\\u12g4\"", "A \\u escape needs four hex digits at byte 5."},
        {R"("\ud83d")", "A high surrogate stands alone at byte 1."},
        {R"("\ud83dx")", "A high surrogate stands alone at byte 1."},
        {R"("\ud83d\u0041")", "A high surrogate stands alone at byte 1."},
        {R"("\ude00")", "A low surrogate stands alone at byte 1."},
        {"\"\xC3\"", "A string is not valid UTF-8 at byte 1."},
        {"\"\xC0\xAF\"", "A string is not valid UTF-8 at byte 1."},
        {"\"\xED\xA0\x80\"", "A string is not valid UTF-8 at byte 1."},
        {"\"\xF4\x90\x80\x80\"", "A string is not valid UTF-8 at byte 1."},
        {"\"\xFF\"", "A string is not valid UTF-8 at byte 1."},
        {"\"a\"\xC3\xA9", "Bytes follow the value at byte 3."},
        {"/* no */ 1", "A value was expected at byte 0."},
        {"["s + '\0' + "]", "A value was expected at byte 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(json_reference::canonical(c.text, 64 * 1024, 32).has_value());
        // A try block instead of EXPECT_THROW, because the message and the failure kind are
        // checked too. ADD_FAILURE does not end the test, so the remaining rows still run when one
        // text is wrongly read.
        try {
            json::read(c.text);
            ADD_FAILURE() << "read";
        } catch (const JSONException& error) {
            EXPECT_STREQ(error.getMessage(), ("A JSON error happened: "s + c.message).c_str());
            EXPECT_EQ(error.failure(), Failure::internal);
        }
    }
}

TEST(JsonReader, HoldsToItsSizeAndDepthLimits) {
    // Both limits are inclusive, and white space counts towards the size: the first text is 7
    // bytes and 3 spaces, exactly 10, and one more space is refused. Arrays and objects each add a
    // level while the number inside adds none.
    const json::Limits limits{.maxSize = 10, .maxDepth = 3};
    EXPECT_EQ(shown(json::read("[[[1]]]   ", limits)), "[[[#1]]]");
    EXPECT_THROW(json::read("[[[1]]]    ", limits), JSONException);
    EXPECT_EQ(shown(json::read("{\"a\":[{}]}", limits)), "{a:[{}]}");
    // Only 9 bytes long, so it is the fourth level that is refused and not the size.
    EXPECT_THROW(json::read("[[[[1]]]]", limits), JSONException);
    // The default depth stops a deep nest long before the stack is at risk.
    const std::string deep = std::string(33, '[') + std::string(33, ']');
    EXPECT_THROW(json::read(deep), JSONException);
    // Dropping one bracket from each end leaves 32 levels, the deepest nest that the default
    // allows.
    EXPECT_NO_THROW(json::read(deep.substr(1, 64)));
    // Leading spaces before a number are valid JSON, so nothing but the size can refuse this text.
    EXPECT_THROW(json::read(std::string(64 * 1024 + 1, ' ') + "1"), JSONException);
}

TEST(JsonReader, TypedGettersGiveNothingForAnotherKind) {
    const json::Value answer =
        json::read(R"({"success":true,"score":0.25,"hostname":"a.test","error-codes":["x","y"]})");
    EXPECT_EQ(answer.member("success")->boolean(), true);
    EXPECT_DOUBLE_EQ(*answer.member("score")->number(), 0.25);
    EXPECT_EQ(*answer.member("hostname")->string(), "a.test");
    // ASSERT, since the next line dereferences the pointer and a null one would crash the test
    // program.
    ASSERT_NE(answer.member("error-codes")->array(), nullptr);
    EXPECT_EQ(answer.member("error-codes")->array()->size(), 2u);
    // Names are matched by case, and a name that is not there gives a null pointer, not an
    // exception.
    EXPECT_EQ(answer.member("Success"), nullptr);
    EXPECT_EQ(answer.member("success")->string(), nullptr);
    // An empty optional, which a caller can tell from a real false.
    EXPECT_EQ(answer.member("hostname")->boolean(), std::nullopt);
    EXPECT_EQ(answer.member("hostname")->number(), std::nullopt);
    EXPECT_EQ(answer.member("score")->numberText()->compare("0.25"), 0);
    // Asking a number for a member is allowed and gives null, just as a missing name does.
    EXPECT_EQ(answer.member("score")->member("x"), nullptr);
    EXPECT_EQ(answer.array(), nullptr);
    EXPECT_TRUE(json::read("null").isNull());
    EXPECT_EQ(json::read("null").object(), nullptr);
}

}  // namespace
