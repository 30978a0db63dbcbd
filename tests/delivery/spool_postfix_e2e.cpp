// A real Postfix as the site's mail server, down while visitors post and started before the
// timer's delivery runs: every form is answered as mailed and spooled, and two delivery runs
// at once deliver each exactly once, as Python's email package reads it the same mail, Date
// and Message-ID included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "delivery/spool.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/temp_folder.hpp"

namespace {

// As many visitors as a busy afternoon's outage brings. The posts never wait on Postfix, which
// is down; the delivery command opens one connection for each mail, so postscreen lets the
// program's own network through at once (a site's usual permit_mynetworks) rather than holding
// each connection for the fixture's greet wait of a second.
constexpr int posts = 200;

ProgramRun deliverRun(const std::string& spoolFolder) {
    ProgramRequest request = ProgramRequest::commandLine({"--deliver"});
    request.environment = {{"FORMLETTER_SPOOL", spoolFolder}};
    request.timeLimitMs = 120000;
    return runProgram(request);
}

long linesStartingWith(const std::string& text, const std::string& start) {
    long count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        count += text.compare(at, start.size(), start) == 0 ? 1 : 0;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

}  // namespace

TEST(SpoolThroughPostfix, FormsPostedWhileItIsDownArriveOnceEachAsTheyWouldHaveGone) {
    if (!RealPostfix::runsAsRoot()) {
        GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
    }
    TempFolder spool;
    const std::string folder = spool.path.string();
    for (int i = 0; i < posts; ++i) {
        ProgramRequest request = ProgramRequest::posting(
            formBody(RealPostfix::formTo("owner" + std::to_string(i) + "@example.org")));
        request.environment = {{"FORMLETTER_SPOOL", folder}};
        const ProgramRun run = runProgram(request);
        ASSERT_EQ(run.output, "Location: /thanks.html\r\n\r\n") << run.errorOutput;
    }
    // What each would have been on the wire, and due now rather than a minute on.
    const delivery::Spool kept({.folder = folder});
    TempFolder expected;
    for (const std::string& name : kept.waiting()) {
        delivery::SpoolRecord record = delivery::Spool::read(kept.waitingPath(name));
        std::ofstream(expected.path / name, std::ios::binary) << record.message.content();
        record.nextTry = 0;
        std::filesystem::remove(kept.waitingPath(name));
        ASSERT_EQ(kept.keep(record), "");
    }
    ASSERT_EQ(expected.entries(), posts);

    RealPostfix::Options site;
    site.parameters = {{"postscreen_access_list", "permit_mynetworks"}};
    RealPostfix postfix(site);
    ProgramRun first;
    ProgramRun second;
    std::thread other([&] { second = deliverRun(folder); });
    first = deliverRun(folder);
    other.join();
    EXPECT_EQ(first.exitStatus, 0) << first.errorOutput;
    EXPECT_EQ(second.exitStatus, 0) << second.errorOutput;
    EXPECT_EQ(linesStartingWith(first.output + second.output, "delivered <"), posts);
    EXPECT_TRUE(kept.waiting().empty());
    EXPECT_EQ(spool.entries(), 4);  // tmp/, new/, cur/ and failed/, all empty
    for (const char* part : {"tmp", "new", "cur", "failed"}) {
        EXPECT_TRUE(std::filesystem::is_empty(spool.path / part)) << part;
    }

    ASSERT_EQ(postfix.awaitDelivered(posts, 60000).size(), static_cast<std::size_t>(posts));
    ProgramRequest check;
    check.program = "/usr/bin/python3";
    check.arguments = {std::string(FORMLETTER_SOURCE_DIR) + "/tests/delivery/same_mail.py",
                       expected.path.string(), postfix.maildir() + "/new"};
    const ProgramRun compared = runProgram(check);
    EXPECT_EQ(compared.output, "same " + std::to_string(posts) + "\n") << compared.errorOutput;
}
