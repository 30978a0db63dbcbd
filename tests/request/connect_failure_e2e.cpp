// Connections that cannot be made, in a private network namespace with only loopback up: the
// page keeps its documented text, and the operator's log names the server, its port and the
// reason. A server whose SYNs are dropped (a listener that never accepts, its backlog full)
// is given up at the reply limit with the time-out page, not after the system's SYN retries.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "mail/smtp_session.hpp"
#include "net/socket.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/full_listener.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/peer_socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const FormFields wholeForm = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                              {"From", "from@example.org"}, {"Subject", "Hello"},
                              {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string& timeoutText = smtpTimeout;

ProgramRun runLogged(const FormFields& form, int timeLimitMs = 20000) {
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    // The whole request may take its longest, so that the connect's own limit is what ends it.
    request.environment = {{"FORMLETTER_LOG", "1"}, {"FORMLETTER_TIMEOUT", "3600"}};
    request.timeLimitMs = timeLimitMs;
    return runProgram(request);
}

}  // namespace

TEST(ConnectFailure, EachReasonKeepsThePageAndNamesServerPortAndReasonInTheLog) {
    const struct {
        const char* host;
        std::string page;
        std::string logDetail;
    } cases[] = {
        {"no-such-host.invalid",
         errorPage("502 Bad Gateway", socketError("Getting server address.")),
         "(no-such-host.invalid port 25: no such host)"},
        {"127.0.0.1",
         errorPage("502 Bad Gateway", socketError("Connecting to just created socket.")),
         "(127.0.0.1 port 25: refused)"},
        // Only loopback is up here: no route leads anywhere else.
        {"10.255.0.1",
         errorPage("502 Bad Gateway", socketError("Connecting to just created socket.")),
         "(10.255.0.1 port 25: unreachable)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const ProgramRun run = runLogged(withField(wholeForm, "SMTP", c.host));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, c.page);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.errorOutput.find(c.logDetail + "\n"), std::string::npos) << run.errorOutput;
    }
}

// The socket layer's own limit, as the session and any HTTPS check use it: short here.
TEST(ConnectFailure, AConnectPastItsLimitIsAGatewayTimeoutNamingTheServer) {
    FullListener full(0);
    const Clock::time_point start = Clock::now();
    try {
        Socket socket("127.0.0.1", full.port(), 500);
        ADD_FAILURE() << "the connection was made";
    } catch (const SocketException& error) {
        EXPECT_EQ(error.getMessage(), socketError("Connecting to just created socket."));
        EXPECT_EQ(error.failure(), Failure::gatewayTimeout);
        EXPECT_EQ(std::string(error.logDetail()),
                  "127.0.0.1 port " + std::to_string(full.port()) + ": time-out");
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST(ConnectFailure, TheSessionGivesAConnectPastTheReplyLimitAsTheReplyTimeout) {
    FullListener full(0);
    try {
        SMTP session("127.0.0.1", full.port(), 500);
        ADD_FAILURE() << "the session was made";
    } catch (const SMTPException& error) {
        EXPECT_EQ(error.getMessage(), timeoutText);
        EXPECT_EQ(error.failure(), Failure::gatewayTimeout);
        EXPECT_EQ(std::string(error.logDetail()),
                  "127.0.0.1 port " + std::to_string(full.port()) + ": time-out");
    }
}

// Slow: waits out the program's real 60-second limit (about a minute).
TEST(ConnectFailureSlow, DroppedSynsGiveTheTimeoutPageAtTheFullLimit) {
    FullListener full(25);
    const Clock::time_point start = Clock::now();
    const ProgramRun run = runLogged(wholeForm, 100000);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, errorPage("504 Gateway Timeout", timeoutText));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errorOutput.find("(127.0.0.1 port 25: time-out)\n"), std::string::npos)
        << run.errorOutput;
    // Well before the kernel's own SYN retries (over two minutes) would have given up.
    EXPECT_LT(took, std::chrono::seconds(90));
}
