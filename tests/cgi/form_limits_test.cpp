// The operator's limits on a form body: at, just under and just over each one, with the limits
// lowered and raised, and how far the reading goes before it stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "cgi/form_limits.hpp"
#include "cgi/text_stream.hpp"
#include "support/error_texts.hpp"
#include "temp_file.hpp"

namespace {

// "Too large" when the form is refused for its size, otherwise the number of its fields.
std::string outcomeOf(const std::string& contentLength, TextInput& input,
                      const FormLimits& limits) {
    try {
        const CGI form(contentLength.c_str(), input, nullptr, limits);
        return std::to_string(form.count()) + " fields";
    } catch (const CGIException& error) {
        EXPECT_EQ(error.getMessage(), cgiError("The form is too large."));
        EXPECT_EQ(error.failure(), Failure::tooLarge);
        return "too large";
    }
}

std::string outcomeOf(const std::string& body, const FormLimits& limits) {
    TextInput input(body);
    return outcomeOf(std::to_string(body.size()), input, limits);
}

// `count` fields "f=1&f=1&...", 4 bytes each but the last, which has no '&'.
std::string fields(std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i) {
        body += i == 0 ? "f=1" : "&f=1";
    }
    return body;
}

// A body of exactly `bytes` bytes: one field whose value fills it.
std::string bodyOf(std::size_t bytes) {
    return "a=" + std::string(bytes - 2, 'x');
}

constexpr std::uint64_t MiB = 1024 * 1024;

}  // namespace

TEST(FormLimits, TheDefaultsAreEightMebibytesAndAThousandFields) {
    const FormLimits limits;
    EXPECT_EQ(limits.maxBody, 8 * MiB);
    EXPECT_EQ(limits.maxFields, 1000u);
}

TEST(FormLimits, TheBodyIsAllowedUpToItsLimitAndRefusedOneByteOver) {
    const struct {
        std::uint64_t maxBody;
        std::size_t bytes;
        const char* outcome;
    } cases[] = {
        {8 * MiB, 8 * MiB - 1, "1 fields"},
        {8 * MiB, 8 * MiB, "1 fields"},
        {8 * MiB, 8 * MiB + 1, "too large"},
        {100, 99, "1 fields"},
        {100, 100, "1 fields"},
        {100, 101, "too large"},
        {16 * MiB, 8 * MiB + 1, "1 fields"},
        {16 * MiB, 16 * MiB + 1, "too large"},
        {0, 2, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.maxBody << ", body " << c.bytes);
        EXPECT_EQ(outcomeOf(bodyOf(c.bytes), FormLimits{c.maxBody, 1000}), c.outcome);
    }
    EXPECT_EQ(outcomeOf("", FormLimits{0, 1000}), "0 fields");
}

TEST(FormLimits, TheFieldsAreAllowedUpToTheirLimitAndRefusedOneOver) {
    const struct {
        std::uint64_t maxFields;
        std::size_t count;
        const char* outcome;
    } cases[] = {
        {1000, 999, "999 fields"},   {1000, 1000, "1000 fields"}, {1000, 1001, "too large"},
        {10, 9, "9 fields"},         {10, 10, "10 fields"},       {10, 11, "too large"},
        {5000, 1001, "1001 fields"}, {5000, 5001, "too large"},   {0, 1, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.maxFields << ", fields " << c.count);
        EXPECT_EQ(outcomeOf(fields(c.count), FormLimits{8 * MiB, c.maxFields}), c.outcome);
    }
    // 10 MB of "=&" are five million empty fields; the limit stops them at the 1,001st.
    EXPECT_EQ(outcomeOf(std::string(4 * MiB, '=') + "&", FormLimits{}), "1 fields");
    std::string pairs;
    for (int i = 0; i < 2 * 1024 * 1024; ++i) {
        pairs += "=&";
    }
    EXPECT_EQ(outcomeOf(pairs, FormLimits{}), "too large");
}

TEST(FormLimits, OnlyTheBytesBeforeTheFirstLineFeedCount) {
    const std::string body = bodyOf(100) + "\n" + std::string(1000, 'y');
    EXPECT_EQ(outcomeOf(body, FormLimits{100, 1000}), "1 fields");
    EXPECT_EQ(outcomeOf(bodyOf(100) + "\r\n" + std::string(1000, 'y'), FormLimits{100, 1000}),
              "1 fields");
}

// The limit is on what arrives, not on what CONTENT_LENGTH announces, and once it is passed
// nothing more is read.
TEST(FormLimits, AHugeAnnouncedLengthWithASmallBodyIsServedAndATooLargeOneIsReadToItsEnd) {
    TextInput small("a=1&b=2\n");
    EXPECT_EQ(outcomeOf("99999999999999999999", small, FormLimits{}), "2 fields");

    // A body past the limit is read to its announced end and dropped, so that the web server
    // that writes it meets no closed pipe; what stays held is one read's chunk.
    const std::string body = bodyOf(64 * 1024) + std::string(1024 * 1024, 'z');
    const FileHandle file = fileHolding(body + "after the length");
    ASSERT_NE(file, nullptr);
    TextInput input(file.get());
    EXPECT_EQ(outcomeOf(std::to_string(body.size()), input, FormLimits{64 * 1024, 1000}),
              "too large");
    EXPECT_EQ(std::ftell(file.get()), static_cast<long>(body.size()));
    EXPECT_EQ(input.bytesLeft(), 0u);
    // A length past the input reads what there is; the form is too large all the same.
    const FileHandle shorter = fileHolding(body);
    ASSERT_NE(shorter, nullptr);
    TextInput shorterInput(shorter.get());
    EXPECT_EQ(outcomeOf("99999999999", shorterInput, FormLimits{64 * 1024, 1000}), "too large");
    EXPECT_EQ(std::ftell(shorter.get()), static_cast<long>(body.size()));
}

// The rest of a refused body is read only up to 1 GiB in all, whatever the length says.
TEST(FormLimits, ATooLargeBodyIsDrainedToOneGibibyteAtMost) {
    const FileHandle endless(std::fopen("/dev/zero", "rb"), std::fclose);
    if (endless == nullptr) {
        GTEST_SKIP() << "this system has no /dev/zero";
    }
    TextInput input(endless.get());
    const std::uint64_t length = 4 * 1024 * MiB;
    EXPECT_EQ(outcomeOf(std::to_string(length), input, FormLimits{}), "too large");
    EXPECT_EQ(length - input.bytesLeft(), 1024 * MiB);
}
