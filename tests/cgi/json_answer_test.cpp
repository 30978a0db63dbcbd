/*
 * Checks the exact bytes of the JSON replies and the choice of when a client gets one. The writers
 * under test put their bytes into a TextOutput, which written() sets up over a local string, so a
 * whole reply can be compared at once, header block included. jsonString() narrows that to a
 * single escaped string. The choice is made by wantsJsonAnswer() from the Accept value alone and
 * needs no stream. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cgi/json_answer.hpp"
#include "cgi/text_stream.hpp"
#include "support/error_texts.hpp"

namespace {

using namespace std::string_literals;

// Takes any callable that accepts a TextOutput&, so one helper serves the string writer and both
// reply writers.
template <typename Write>
std::string written(Write write) {
    // Declared before the stream that writes into it, so it is destroyed after that stream.
    std::string sink;
    TextOutput out(sink);
    write(out);
    return sink;
}

// The lambda holds text by reference, which is enough because written() calls it before it
// returns.
std::string jsonString(const std::string& text) {
    return written([&text](TextOutput& out) { writeJsonString(out, text); });
}

}  // namespace

TEST(JsonAnswer, OnlyAnAcceptThatNamesJsonAndNotHtmlGetsIt) {
    // A type has to match whole: "application/jsonx" and "application/problem+json" fail, and so
    // do the wildcards. One text/html anywhere in the list decides against JSON, even beside
    // application/json.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"Application/JSON; q=0.9", true},
        {" application/json ;charset=utf-8 ", true},
        {"application/json, text/plain, */*", true},  // what many script libraries send
        {"text/plain;q=0.5,\tapplication/json", true},
        // Chromium's and Firefox's own form submissions.
        {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
         "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7",
         false},
        {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},
        {"*/*", false},
        {"application/json, text/html", false},
        {"TEXT/HTML;q=0, application/json", false},  // parameters count for nothing
        {"application/*", false},
        {"application/jsonx", false},
        {"application/json-seq", false},
        {"application/problem+json", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& [accept, json] : cases) {
        // An absent header is a null pointer here, which must not be turned into a trace string.
        SCOPED_TRACE(accept != nullptr ? accept : "(absent)");
        EXPECT_EQ(wantsJsonAnswer(accept), json);
    }
}

TEST(JsonAnswer, StringsAreEscapedAsJsonAsksAndStayValidWhateverTheBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {cgiError("Recipient not allowed."), cgiError("Recipient not allowed.")},
        {"say \"hi\" \\ back/slash", "say \\\"hi\\\" \\\\ back/slash"},
        {"one\r\ntwo\tthree", "one\\u000d\\u000atwo\\u0009three"},
        {"\x01\x1f\x20\x7f~", "\\u0001\\u001f \\u007f~"},
        {"<a&b>", "<a&b>"},  // no HTML escaping here
        // Well-formed UTF-8 stands as it is, up to four bytes.
        {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        // Every other byte of 0x80 and above is its Latin-1 reading.
        {"caf\xE9", "caf\\u00e9"},
        {"\xC3", "\\u00c3"},                                   // cut short at the end
        {"\xC3(", "\\u00c3("},                                 // no continuation
        {"\x80\xBF", "\\u0080\\u00bf"},                        // continuations alone
        {"\xC0\xAF\xC1\xBF", "\\u00c0\\u00af\\u00c1\\u00bf"},  // overlong
        {"\xE0\x9F\xBF", "\\u00e0\\u009f\\u00bf"},             // overlong, three bytes
        {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},             // a surrogate
        {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
        {"\xF5\xFF", "\\u00f5\\u00ff"},
        {"\xE2\x82", "\\u00e2\\u0082"},
        {"\xE2\x82\xE2\x82\xAC", "\\u00e2\\u0082\xE2\x82\xAC"},  // a good one after a cut one
    };
    for (const auto& [text, json] : cases) {
        // Prints bytes that are not readable text as escapes, so a failing case can be told from
        // its neighbours.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(jsonString(text), json);
    }
}

TEST(JsonAnswer, SuccessAndFailureHaveTheirExactBytes) {
    EXPECT_EQ(written([](TextOutput& out) { writeJsonSuccess(out); }),
              "Content-Type: application/json\r\n\r\n{\"ok\":true}");
    // The status line comes first, and the body ends at the brace with no line end after it.
    EXPECT_EQ(written([](TextOutput& out) {
                  writeJsonFailure(out, cgiError("Recipient not allowed.").c_str(),
                                   "403 Forbidden");
              }),
              "Status: 403 Forbidden\r\nContent-Type: application/json\r\n\r\n"
              "{\"ok\":false,\"error\":\"" +
                  cgiError("Recipient not allowed.") + "\"}");
    EXPECT_EQ(
        written([](TextOutput& out) { writeJsonFailure(out, "a\r\n\"b\"", "400 Bad Request"); }),
        "Status: 400 Bad Request\r\nContent-Type: application/json\r\n\r\n"
        "{\"ok\":false,\"error\":\"a\\u000d\\u000a\\\"b\\\"\"}");
}
