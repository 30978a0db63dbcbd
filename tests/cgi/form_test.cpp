#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "cgi/text_stream.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"
#include "temp_file.hpp"

namespace {

using Arguments = std::vector<std::pair<std::string, std::string>>;

// Every argument as the list hands it out: texts that end at their first NUL.
Arguments argumentsOf(const ArgumentList& list) {
    Arguments result;
    for (int i = 0; i < list.count(); ++i) {
        result.emplace_back(list.nameAt(i), list.valueAt(i));
    }
    return result;
}

Arguments parsed(std::string_view body) {
    ArgumentList list;
    list.parse(body);
    return argumentsOf(list);
}

Arguments formOf(const char* contentLength, std::string_view input) {
    TextInput stream(input);
    return argumentsOf(CGI(contentLength, stream));
}

TEST(FormArguments, BodiesSplitBeforeTheyDecode) {
    using namespace std::string_literals;
    struct Case {
        std::string body;
        Arguments args;
    };
    const Case cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&", {{"a", "1"}}},
        {"a=", {{"a", ""}}},
        {"=1", {{"", "1"}}},
        {"a", {}},
        {"", {}},
        {"a=1&b", {{"a", "1"}}},
        {"a&b=1", {{"a&b", "1"}}},
        {"a=1&x&b=2", {{"a", "1"}, {"x&b", "2"}}},
        {"a=1&&b=2", {{"a", "1"}, {"&b", "2"}}},
        {"a=1=2&b=3", {{"a", "1=2"}, {"b", "3"}}},
        {"a=1=2", {{"a", "1=2"}, {"1", "2"}}},
        {"a=1&b=2=3", {{"a", "1"}, {"b", "2=3"}, {"2", "3"}}},
        // A last value is read again at each raw '=' in it, each time from its raw bytes; a
        // decoded '=' starts nothing.
        {"a=x+%41=y%3D=z", {{"a", "x A=y==z"}, {"x A", "y==z"}, {"y=", "z"}}},
        {"a=xy=", {{"a", "xy="}, {"xy", ""}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"a=1+%26+2&b=3%3D4", {{"a", "1 & 2"}, {"b", "3=4"}}},
        {"a=%41%62%2b%2B", {{"a", "Ab++"}}},
        {"a=%c3%a9", {{"a", "\xc3\xa9"}}},
        {"a=%zz", {{"a", "S"}}},  // 35 * 16 + 35 = 595, and 595 % 256 = 83
        {"a=%G0", {{"a", ""}}},   // 16 * 16 + 0 = 256: one NUL byte
        {"a=1%002", {{"a", "1"}}},
        {"%3D=%26", {{"=", "&"}}},
        // Bytes above 127 count as negative digits, and the sum wraps to one byte.
        {"a=%\xff\xff", {{"a", "\xbf"}}},  // 16 * -49 - 49 = -833, and -833 mod 256 = 191
        // A '%' short of two characters in its piece stays, and so does what follows it.
        {"a=%", {{"a", "%"}}},
        {"a=%4", {{"a", "%4"}}},
        {"a=%+", {{"a", "%+"}}},
        {"a=x%&b=%%", {{"a", "x%"}, {"b", "%%"}}},
        {"%=1&a%4=2", {{"%", "1"}, {"a%4", "2"}}},
        {"a=%4&b=1", {{"a", "%4"}, {"b", "1"}}},  // decoding never reaches into the next piece
        // The raw body is a C text: a NUL byte ends it.
        {"a=1\0&b=2"s, {{"a", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        EXPECT_EQ(parsed(c.body), c.args);
    }
}

TEST(FormArguments, DecodedBytesAreKeptWholeButHandedOutUpToTheirFirstNul) {
    EXPECT_EQ(ArgumentList::decode("1%002"), std::string("1\0"
                                                         "2",
                                                         3));
    EXPECT_EQ(ArgumentList::decode("%G0"), std::string(1, '\0'));

    ArgumentList list;
    list.parse("a=1%002&%00=x");
    EXPECT_STREQ(list.valueAt(0), "1");
    EXPECT_STREQ(list.value("a"), "1");
    EXPECT_STREQ(list.nameAt(1), "");
}

TEST(FormArguments, HexValueMapsBothCasesAndGivesOtherCharactersTheirArithmetic) {
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'A', 10}, {'F', 15},  {'a', 10},           {'f', 15},
        {'G', 16}, {'z', 35}, {'@', 16}, {' ', -16}, {'\x80', -128 - 48}, {'\xff', -49},
    };
    for (const auto& [c, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
        EXPECT_EQ(ArgumentList::hexValue(c), expected);
    }
}

TEST(FormArguments, LookupsMatchWholeNamesCaseSensitivelyAndTheFirstWins) {
    ArgumentList list;
    list.parse("SMTP=mail&To=a&To=b&=empty");
    EXPECT_STREQ(list.value("To"), "a");
    EXPECT_STREQ(list.value(""), "empty");
    EXPECT_TRUE(list.contains("SMTP"));
    for (const char* absent : {"smtp", "SMTP ", " SMTP", "SMT", "SMTPX"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(list.contains(absent));
    }
}

TEST(FormArguments, LookupErrorsCarryTheirExactTexts) {
    ArgumentList list;
    list.parse("a=1&SMTP=x");
    ASSERT_EQ(list.count(), 2);
    struct Case {
        std::string expected;
        std::string message;
    };
    const Case cases[] = {
        {"Argument number 2 doesn't exist.", raisedMessage([&] { list.nameAt(2); })},
        {"Argument number -1 doesn't exist.", raisedMessage([&] { list.nameAt(-1); })},
        {"Argument number 2 doesn't exist.", raisedMessage([&] { list.valueAt(2); })},
        {"Argument number -2147483648 doesn't exist.",
         raisedMessage([&] { list.valueAt(-2147483647 - 1); })},
        {"Argument number 1000000 doesn't exist.", raisedMessage([&] { list.nameAt(1000000); })},
        {"Argument named smtp doesn't exist.", raisedMessage([&] { list.value("smtp"); })},
        // The name goes into the text as given: escaping is the page's business.
        {"Argument named <a&b> %s doesn't exist.", raisedMessage([&] { list.value("<a&b> %s"); })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message, cgiError(c.expected));
    }
}

TEST(FormArguments, AnEmptyListRaisesForEveryIndex) {
    const ArgumentList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(raisedMessage([&] { list.nameAt(0); }), cgiError("Argument number 0 doesn't exist."));
    EXPECT_FALSE(list.contains(""));
}

TEST(FormRequest, AnAbsentContentLengthRaisesAndLeavesTheInputUnread) {
    TextInput input("a=1");
    EXPECT_EQ(raisedMessage([&] { CGI form(nullptr, input); }),
              cgiError("CONTENT_LENGTH is zero."));
    EXPECT_EQ(input.get(), 'a');
}

// A web server may keep the pipe open after the body, so a byte taken past the length could
// wait for ever: the file position shows how far the form read.
TEST(FormRequest, NoByteIsTakenPastTheLength) {
    const std::string longBody = "a=" + std::string(100 * 1024, 'x');
    struct Case {
        const char* contentLength;
        std::string input;
        long position;
        std::size_t valueLength;
    };
    const Case cases[] = {
        {"0", "a=1", 0, 0},
        {"5", "a=1&b=2", 5, 1},
        {"4", "a=1\r\nb=2", 4, 2},  // not even the look past a CR
        {"102402", longBody + "&more", 102402, 100 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentLength);
        const FileHandle file = fileHolding(c.input);
        ASSERT_NE(file, nullptr);
        TextInput input(file.get());
        const CGI form(c.contentLength, input);
        EXPECT_EQ(std::ftell(file.get()), c.position);
        if (c.valueLength > 0) {
            ASSERT_EQ(form.count(), 1);
            EXPECT_EQ(std::string_view(form.valueAt(0)).size(), c.valueLength);
        }
    }
}

TEST(FormRequest, TheBodyIsAtMostTheLengthAndEndsAtTheFirstLineEnd) {
    using namespace std::string_literals;
    const std::string twentyBytes = "a=1&b=2&c=3&d=4&e=55";
    const Arguments allFive = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "55"}};
    struct Case {
        const char* contentLength;
        std::string input;
        Arguments args;
    };
    const Case cases[] = {
        {"0", "a=1", {}},
        {"", "a=1", {}},
        {"5", "a=1&b=2", {{"a", "1"}}},
        {"7", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"20", "a=1\nb=2", {{"a", "1"}}},
        {"20", "a=1\r\nb=2", {{"a", "1"}}},
        {"9", "a=1\rb&c=2", {{"a", "1\rb"}, {"c", "2"}}},  // a lone CR is a character
        {"20", "a=1\x1a&b=2", {{"a", "1"}}},               // byte 26 ends the input
        {"8", "a=1\0&b=2"s, {{"a", "1"}}},
        // The length counts the bytes the web server sends, so a CR LF pair that the length
        // cuts in two leaves its CR in the body.
        {"4", "a=1\r\nb=2", {{"a", "1\r"}}},
        // A length beyond the input, even one too large to hold, reads to the first line end.
        {"99999999999999", twentyBytes + "\n", allFive},
        {"123456789012345678901234567890", twentyBytes + "\r\n", allFive},
        // The leading decimal number counts, after white space and a sign.
        {" \t\n5", "a=1&b=2", {{"a", "1"}}},
        {"+5", "a=1&b=2", {{"a", "1"}}},
        {"5 bytes", "a=1&b=2", {{"a", "1"}}},
        {"0005", "a=1&b=2", {{"a", "1"}}},
        // A negative length or one without digits gives an empty form.
        {"-5", "a=1&b=2", {}},
        {"-99999999999999999999999", "a=1&b=2", {}},
        {"garbage", "a=1&b=2", {}},
        {"+", "a=1&b=2", {}},
        {"- 5", "a=1&b=2", {}},
        {"0x10", "a=1&b=2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "CONTENT_LENGTH " << testing::PrintToString(c.contentLength) << ", input "
                     << testing::PrintToString(c.input));
        EXPECT_EQ(formOf(c.contentLength, c.input), c.args);
    }
}

// The body is taken in runs between the line ends, so the runs must meet the text rules where
// one read of 64 KiB ends and the next begins just as they do elsewhere.
TEST(FormRequest, TheSeamBetweenReadsChangesNothing) {
    const std::string filler = std::string(64 * 1024 - 3, 'x');
    const std::string before = "a=" + filler;  // each case's first byte ends the first read
    struct Case {
        std::string after;
        Arguments args;
    };
    const Case cases[] = {
        {"\r\nb=2", {{"a", filler}}},   {"\rb&c=2", {{"a", filler + "\rb"}, {"c", "2"}}},
        {"\x1a&b=2", {{"a", filler}}},  {"y\x1a&b=2", {{"a", filler + "y"}}},
        {"\r", {{"a", filler + "\r"}}}, {"&b=%4", {{"a", filler}, {"b", "%4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.after));
        const std::string input = before + c.after;
        const std::string length = std::to_string(input.size());
        EXPECT_EQ(formOf(length.c_str(), input), c.args);
        const FileHandle file = fileHolding(input);
        ASSERT_NE(file, nullptr);
        TextInput fromFile(file.get());
        EXPECT_EQ(argumentsOf(CGI(length.c_str(), fromFile)), c.args);
    }
}

// A body that stops before its CONTENT_LENGTH with no line feed to end it was cut on the way:
// mailing what came would send what the visitor never finished. A byte 26 ends the input on
// purpose, and a line feed ends the body, so neither is a cut.
TEST(FormRequest, ABodyThatEndsBeforeItsLengthWithoutALineFeedArrivedIncomplete) {
    using namespace std::string_literals;
    const std::string incomplete = cgiError("The form arrived incomplete.");
    const std::string filler = "a=" + std::string(64 * 1024, 'x');
    const std::pair<const char*, std::string> cut[] = {
        {"20", "a=1&b=2"},    {"2", "a"},         {"99999999999999", "a=1&b=2"}, {"1", ""},
        {"20", "a=1&b=2\r"},                       // a CR whose line feed never came
        {"20", "a=1\0&b=2"s}, {"200000", filler},  // past the first read of 64 KiB
    };
    for (const auto& [length, input] : cut) {
        SCOPED_TRACE(testing::PrintToString(input));
        // Named in the capture: clang before 16 cannot capture a structured binding itself.
        EXPECT_EQ(raisedMessage([&length = length, &input = input] { formOf(length, input); }),
                  incomplete);
        const FileHandle file = fileHolding(input);
        ASSERT_NE(file, nullptr);
        TextInput fromFile(file.get());
        CGIException raised("");
        try {
            const CGI form(length, fromFile);
            ADD_FAILURE() << "no error";
        } catch (const CGIException& error) {
            raised = error;
        }
        EXPECT_EQ(raised.getMessage(), incomplete);
        EXPECT_EQ(raised.failure(), Failure::badForm);
    }
    const std::pair<const char*, std::string> whole[] = {
        {"20", "a=1&b=2\n"}, {"20", "a=1&b=2\r\nc=3"}, {"20", "a=1&b=2\x1a"}, {"7", "a=1&b=2"},
        {"0", ""},
    };
    for (const auto& [length, input] : whole) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(raisedMessage([&length = length, &input = input] { formOf(length, input); }),
                  nothingRaised);
    }
}

}  // namespace
