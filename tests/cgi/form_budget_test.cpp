#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "cgi/text_stream.hpp"

namespace {

// Every '=' of a last value starts one more argument whose value is all that follows it.
std::string equalsSigns(std::size_t count) {
    return "a=" + std::string(count, '=');
}

// Limits that only the parser's own budget can reach.
const FormLimits unlimited{UINT64_MAX, UINT64_MAX};

Failure failureOfParsing(const std::string& body, const FormLimits& limits) {
    ArgumentList list;
    try {
        list.parse(body, limits);
    } catch (const Exception& error) {
        return error.failure();
    }
    return Failure::internal;
}

}  // namespace

TEST(FormBudget, ALastValueFullOfEqualsSignsIsTooLargeInsteadOfTakingTheHost) {
    // 200 KB of '=' would hold 20 GB of values; 4,000 hold 8 MB, past twice the body and 1 MiB.
    EXPECT_EQ(failureOfParsing(equalsSigns(200 * 1000), unlimited), Failure::tooLarge);
    EXPECT_EQ(failureOfParsing(equalsSigns(4000), unlimited), Failure::tooLarge);
}

TEST(FormBudget, LargeFormsShortChainsOfEqualsSignsAndBase64PaddingAreReadWhole) {
    ArgumentList large;
    const std::string bigValue(8 * 1024 * 1024, 'x');
    large.parse("a=" + bigValue + "&b=" + bigValue + "&" + equalsSigns(1000),
                FormLimits{UINT64_MAX, 2000});
    ASSERT_EQ(large.count(), 1003);
    EXPECT_EQ(large.valueAt(1), bigValue);
    EXPECT_EQ(std::string(large.valueAt(2)), std::string(1000, '='));
    EXPECT_EQ(std::string(large.valueAt(1002)), "");

    // A last value of base64 ends in '=' padding, which takes the value again once.
    ArgumentList padded;
    padded.parse("a=1&data=" + bigValue + "==");
    ASSERT_EQ(padded.count(), 4);
    EXPECT_EQ(padded.valueAt(1), bigValue + "==");
    EXPECT_EQ(padded.nameAt(2), bigValue);
}
