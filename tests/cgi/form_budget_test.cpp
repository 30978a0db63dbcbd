#include <gtest/gtest.h>

#include <new>
#include <string>

#include "cgi/form.hpp"
#include "cgi/text_stream.hpp"
#include "request/request_flow.hpp"

namespace {

// Every '=' of a last value starts one more argument whose value is all that follows it.
std::string equalsSigns(std::size_t count) {
    return "a=" + std::string(count, '=');
}

}  // namespace

TEST(FormBudget, ALastValueFullOfEqualsSignsRunsOutOfMemoryInsteadOfTakingTheHost) {
    // 200 KB of '=' would hold 20 GB of values.
    ArgumentList list;
    EXPECT_THROW(list.parse(equalsSigns(200 * 1000)), std::bad_alloc);
}

TEST(FormBudget, LargeFormsAndShortChainsOfEqualsSignsAreReadWhole) {
    ArgumentList large;
    const std::string bigValue(8 * 1024 * 1024, 'x');
    large.parse("a=" + bigValue + "&b=" + bigValue + "&" + equalsSigns(2000));
    ASSERT_EQ(large.count(), 2003);
    EXPECT_EQ(large.valueAt(1), bigValue);
    EXPECT_EQ(std::string(large.valueAt(2)), std::string(2000, '='));
    EXPECT_EQ(std::string(large.valueAt(2002)), "");
}

TEST(FormBudget, TheBrowserGetsTheUnknownErrorPageAndNoConnectionIsTried) {
    const std::string body = "SMTP=127.0.0.1&" + equalsSigns(200 * 1000);
    const std::string length = std::to_string(body.size());
    TextInput input(body);
    std::string reply;
    TextOutput output(reply);
    // Port 1 on loopback: a connection attempt would fail with a socket error instead.
    const RequestContext context{length.c_str(), input, output, 1, 1000};
    EXPECT_EQ(serveRequest(context), 1);
    EXPECT_EQ(reply,
              "Status: 500 Internal Server Error\r\n"
              "Content-Type:text/html\r\n\r\n<html>\r\n<head>\r\n<title>Error</title>\r\n"
              "</head>\r\n<body>\r\nAn unkown error has happened.\r\n</body>\r\n</html>\r\n");
}
