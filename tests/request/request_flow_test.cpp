// One request served in memory against the scripted server: which fields make the mail body,
// and which values of repeated or look-alike steering fields are used.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cgi/text_stream.hpp"
#include "request/request_flow.hpp"
#include "support/date_hidden.hpp"
#include "support/error_texts.hpp"
#include "support/message_id_hidden.hpp"
#include "support/scripted_peer.hpp"

namespace {

struct Served {
    int exitStatus;
    std::string reply;
    std::string wire;
};

Served serve(const std::string& body) {
    ScriptedPeer peer(PeerScript::acceptingEverything());
    TextInput input(body);
    std::string reply;
    TextOutput output(reply);
    const std::string length = std::to_string(body.size());
    const RequestContext context{length.c_str(), input, output, peer.port(), 5000};
    const int status = serveRequest(context);
    return {status, reply, peer.received()};
}

// The message from the line after a well-formed Date to the end of data, its Message-ID
// hidden; the Date varies.
std::string messageAfterDate(const std::string& wire) {
    const std::string hidden = withDateAndMessageIdHidden(wire);
    const std::size_t date = hidden.find("\r\n" + hiddenDateLine);
    const std::size_t next = date == std::string::npos ? date : date + 2 + hiddenDateLine.size();
    const std::size_t end = hidden.find("\r\n.\r\n", next);
    if (date == std::string::npos || end == std::string::npos) {
        return "no message in: " + wire;
    }
    return hidden.substr(next, end + 5 - next);
}

const std::string steering =
    "SMTP=127.0.0.1&To=to%40example.org&From=from%40example.org&Subject=Hi&File=%2Fdone";
const std::string headers =
    hiddenMessageIdLine + "To: to@example.org\r\nFrom: from@example.org\r\nSubject: Hi\r\n\r\n";

}  // namespace

TEST(RequestFlow, VisitorFieldsMakeTheBodyInFormOrderAndSteeringFieldsLeaveNoTrace) {
    const struct {
        const char* what;
        std::string body;
        std::string message;
    } cases[] = {
        {"only the steering fields: an empty body", steering, headers + "\r\n.\r\n"},
        {"a steering field between two visitor fields", "A=1&" + steering + "&B=2",
         headers + "A: 1\r\n\r\nB: 2\r\n\r\n\r\n.\r\n"},
        {"a visitor field twice gives two lines", steering + "&A=1&A=2",
         headers + "A: 1\r\n\r\nA: 2\r\n\r\n\r\n.\r\n"},
        {"a steering field twice: the first value, and no line",
         steering + "&To=other%40example.org&Subject=Later", headers + "\r\n.\r\n"},
        {"a name that differs from a steering one in case is a visitor's", steering + "&subject=x",
         headers + "subject: x\r\n\r\n\r\n.\r\n"},
        {"an empty value", steering + "&Empty=", headers + "Empty: \r\n\r\n\r\n.\r\n"},
        {"a value holding NUL goes in up to that byte", steering + "&Nul=a%00b",
         headers + "Nul: a\r\n\r\n\r\n.\r\n"},
        {"present but empty display names are left out",
         steering + "&ToName=&FromName=", headers + "\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Served served = serve(c.body);
        EXPECT_EQ(served.exitStatus, 0);
        EXPECT_EQ(served.reply, "Location: /done\r\n\r\n");
        EXPECT_EQ(messageAfterDate(served.wire), c.message);
        EXPECT_NE(served.wire.find("RCPT TO: <to@example.org>\r\n"), std::string::npos);
    }
}

TEST(RequestFlow, ALowerCaseSubjectDoesNotStandInForTheRequiredOne) {
    const Served served =
        serve("SMTP=127.0.0.1&To=to%40example.org&From=from%40example.org&subject=x&File=%2Fd");
    EXPECT_EQ(served.exitStatus, 1);
    EXPECT_NE(
        served.reply.find("\r\n" + cgiError("Argument named Subject doesn't exist.") + "\r\n"),
        std::string::npos)
        << served.reply;
    EXPECT_EQ(served.wire.find("MAIL FROM"), std::string::npos);
}

TEST(RequestFlow, AnythingButOurOwnErrorsGivesTheUnknownErrorPageWithStatus500) {
    const std::string body = steering;
    TextInput input(body);
    std::string reply;
    TextOutput output(reply);
    const std::string length = std::to_string(body.size());
    RequestContext context{length.c_str(), input, output, 1, 1000};
    context.setting = [](const char*) -> const char* { throw std::runtime_error("lookup"); };
    EXPECT_EQ(serveRequest(context), 1);
    EXPECT_EQ(reply,
              "Status: 500 Internal Server Error\r\nContent-Type:text/html\r\n\r\n<html>\r\n"
              "<head>\r\n<title>Error</title>\r\n</head>\r\n<body>\r\n"
              "An unkown error has happened.\r\n</body>\r\n</html>\r\n");
}
