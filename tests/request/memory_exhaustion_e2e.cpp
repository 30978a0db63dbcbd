// The built program as memory runs out at each point of one whole run: for every k, the k-th
// allocation and every one after it fail. Whatever is raised then, and whatever teardown meets
// on the way out, the program ends with a reply to the web server and status 0 or 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/scripted_peer.hpp"

namespace {

const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},     {"Message", "Hi"}};

// Longer than a short string holds, so storing it needs memory of its own.
const std::string longGoodbye = "221 2.0.0 Service closing transmission channel\r\n";

// A server that reads every line after its 354 as message text, as a real one does, until
// the end of data: a QUIT sent there would get no answer.
PeerScript realServer() {
    return PeerScript::answering({"220 ready\r\n", "250 hello\r\n", "250 sender ok\r\n",
                                  "250 recipient ok\r\n", "354 go ahead\r\n", "250 queued\r\n",
                                  longGoodbye});
}

// A willing server that also answers a QUIT wherever the program gives up.
PeerScript willingServer() {
    return realServer().answerQuitAnywhere(longGoodbye);
}

ProgramRun runWithPreload(PeerScript (*server)(), const std::string& name, const std::string& value,
                          int timeLimitMs) {
    ScriptedPeer peer(server(), 25);
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.program = sharedRuntimeProgram();
    request.environment = {{"LD_PRELOAD", allocationsFailFromPreload()}, {name, value}};
    request.timeLimitMs = timeLimitMs;
    return runProgram(request);
}

// Runs the program once for every k, allocations failing from the k-th on, against `server`;
// each run must end by itself within timeLimitMs.
void sweepAgainst(PeerScript (*server)(), int timeLimitMs);

}  // namespace

TEST(MemoryExhaustion, EveryRunEndsWithAReplyAndStatusWhereverMemoryRunsOut) {
    sweepAgainst(willingServer, 20000);
}

// Memory that runs out between the 354 and the end of data must not put QUIT into the message
// text, where the server would never answer it: the program closes, and every run ends
// within 5 seconds instead of waiting out the reply limit.
TEST(MemoryExhaustion, AgainstARealServerEveryRunEndsWithinFiveSeconds) {
    sweepAgainst(realServer, 5000);
}

namespace {

void sweepAgainst(PeerScript (*server)(), int timeLimitMs) {
    if (programCommand().size() > 1) {
        GTEST_SKIP() << "a launcher stands before the program: the preload cannot reach it";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's run-time must be the first library, before any preload";
#endif
    const ProgramRun counted = runWithPreload(server, "ALLOCATIONS_COUNTED", "1", timeLimitMs);
    ASSERT_EQ(counted.exitStatus, 0) << counted.output;
    const unsigned long total = std::stoul(counted.errorOutput);
    // Keeps the sweep bounded: a run allocates a few dozen times.
    ASSERT_LT(total, 500UL);

    const std::string redirect = "Location: /thanks.html\r\n\r\n";
    const std::string unknownText = "An unkown error has happened.";
    // The page may carry any status: an error keeps the kind its raiser gave it, text or not.
    const std::vector<std::string> pages = {errorPage("400 Bad Request", unknownText),
                                            errorPage("502 Bad Gateway", unknownText),
                                            errorPage("504 Gateway Timeout", unknownText),
                                            errorPage("500 Internal Server Error", unknownText)};
    // k = 1 is left out on purpose. The first allocation of the process is the C++ run-time's
    // own reserve for raising errors when memory has run out (libstdc++'s emergency pool,
    // taken at start-up before main). Refused, the run-time cannot raise the first
    // std::bad_alloc at all and calls std::terminate: nothing the program can catch.
    for (unsigned long k = 2; k <= total + 1; ++k) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(k) + " of " +
                     std::to_string(total));
        const ProgramRun run =
            runWithPreload(server, "ALLOCATIONS_FAIL_FROM", std::to_string(k), timeLimitMs);
        expectEndedByItself(run);
        if (k > total) {
            // Nothing failed: the whole run as usual.
            EXPECT_EQ(run.output, redirect);
            EXPECT_EQ(run.exitStatus, 0);
            continue;
        }
        // A mail that went out before memory ran out may already have its redirect; a failed
        // goodbye then adds the page. Any error raised without memory holds no text.
        const bool pageOnly = std::find(pages.begin(), pages.end(), run.output) != pages.end();
        const bool sound =
            (run.output == redirect && run.exitStatus == 0) || (pageOnly && run.exitStatus == 1) ||
            (run.output == redirect + pageAfterRedirect(unknownText) && run.exitStatus == 1);
        EXPECT_TRUE(sound) << "status " << run.exitStatus << ", output:\n" << run.output;
    }
}

}  // namespace
