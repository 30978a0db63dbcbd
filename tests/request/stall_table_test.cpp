// One request served in memory against a server that falls silent at one reply: the page
// says the limit passed, no QUIT follows a reply that never came, and the whole request ends
// within a bound of the reply limit. A silent goodbye after the mail was accepted waits at
// most the goodbye's own limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cgi/text_stream.hpp"
#include "request/request_flow.hpp"
#include "support/date_hidden.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/scripted_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int replyLimitMs = 400;

const std::string form =
    "SMTP=127.0.0.1&To=to%40example.org&From=from%40example.org&Subject=Hi&File=%2Fdone";

const std::string message = hiddenDateLine + hiddenMessageIdLine +
                            "To: to@example.org\r\nFrom: from@example.org\r\nSubject: Hi\r\n\r\n"
                            "\r\n.\r\n";

const std::string timeoutPage =
    "Status: 504 Gateway Timeout\r\nContent-Type:text/html\r\n\r\n"
    "<html>\r\n<head>\r\n<title>Error</title>\r\n</head>\r\n<body>\r\n" +
    smtpTimeout + "\r\n</body>\r\n</html>\r\n";

}  // namespace

TEST(StallTable, ASilentReplyEndsTheRequestWithoutQuitWithinTheLimit) {
    const std::vector<std::string> answers = {"220 ready\r\n", "250 hello\r\n", "250 ok\r\n",
                                              "250 ok\r\n",    "354 go\r\n",    "250 queued\r\n",
                                              "221 bye\r\n"};
    const std::string said[] = {"",
                                heloLine(),
                                "MAIL FROM: <from@example.org>\r\n",
                                "RCPT TO: <to@example.org>\r\n",
                                "DATA\r\n",
                                message,
                                "QUIT\r\n"};
    const char* const silentAt[] = {"the greeting",    "HELO", "MAIL FROM", "RCPT TO", "DATA",
                                    "the end of data", "QUIT"};
    for (std::size_t stall = 0; stall < answers.size(); ++stall) {
        SCOPED_TRACE(std::string("silent at ") + silentAt[stall]);
        std::vector<std::string> script(answers.begin(),
                                        answers.begin() + static_cast<long>(stall));
        script.push_back(PeerScript::silenceAnswer);
        ScriptedPeer peer(PeerScript::answering(script));
        TextInput input(form);
        std::string reply;
        TextOutput output(reply);
        const std::string length = std::to_string(form.size());
        const RequestContext context{length.c_str(), input, output, peer.port(), replyLimitMs};
        const Clock::time_point start = Clock::now();
        const int status = serveRequest(context);
        const auto took = Clock::now() - start;

        std::string wire;
        for (std::size_t i = 0; i <= stall; ++i) {
            wire += said[i];
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), wire);
        if (stall + 1 == answers.size()) {
            // The mail was accepted: the redirect stands, the failed goodbye follows it.
            EXPECT_EQ(reply.substr(0, 19), "Location: /done\r\n\r\n");
            EXPECT_NE(reply.find(smtpTimeout), std::string::npos) << reply;
        } else {
            EXPECT_EQ(reply, timeoutPage);
        }
        // One reply limit, not two: nothing waits again after the silence.
        EXPECT_LT(took, std::chrono::milliseconds(2 * replyLimitMs + 1500));
    }
}
