#include <gtest/gtest.h>

#include <string>

#include "cgi/text_stream.hpp"
#include "request/request_flow.hpp"
#include "support/error_texts.hpp"

namespace {

// Every '=' of a last value starts one more argument whose value is all that follows it.
std::string equalsSigns(std::size_t count) {
    return "a=" + std::string(count, '=');
}

TEST(FormBudget, TheBrowserGetsTheTooLargePageAndNoConnectionIsTried) {
    const std::string body = "SMTP=127.0.0.1&" + equalsSigns(200 * 1000);
    const std::string length = std::to_string(body.size());
    TextInput input(body);
    std::string reply;
    TextOutput output(reply);
    // Port 1 on loopback: a connection attempt would fail with a socket error instead.
    const RequestContext context{length.c_str(), input, output, 1, 1000};
    EXPECT_EQ(serveRequest(context), 1);
    EXPECT_EQ(reply,
              "Status: 413 Content Too Large\r\n"
              "Content-Type:text/html\r\n\r\n<html>\r\n<head>\r\n<title>Error</title>\r\n"
              "</head>\r\n<body>\r\n" +
                  cgiError("The form is too large.") + "\r\n</body>\r\n</html>\r\n");
}

}  // namespace
