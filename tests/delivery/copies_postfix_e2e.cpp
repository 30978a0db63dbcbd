// The operator's copies through a real Postfix, as the site's own server: each recipient's
// inbox gets the mail, each showing the Cc line and none a Bcc one, whether it went at once or
// waited in the spool while Postfix was down and went with the delivery command later.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "delivery/spool.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string to = "owner@example.org";
const std::string hidden = "audit@example.org";
const std::vector<std::string> everyRecipient = {to, "accounts@example.org", "sales@example.org",
                                                 hidden};
const Settings copies = {{"FORMLETTER_CC", "accounts@example.org, sales@example.org"},
                         {"FORMLETTER_BCC", hidden}};
const std::string ccLine = "Cc: accounts@example.org, sales@example.org\n";

// The value of the mail's first header line that starts with `name`, or "".
std::string headerValue(const std::string& mail, const std::string& name) {
    const std::size_t at = mail.starts_with(name) ? 0 : mail.find("\n" + name);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + (at == 0 ? 0 : 1) + name.size();
    return mail.substr(start, mail.find('\n', start) - start);
}

// The mail's header section as the program wrote it: what follows Postfix's own lines on top
// (Return-Path, Delivered-To, Received), up to the empty line.
std::string programsHeader(const std::string& mail) {
    const std::size_t date = mail.find("\nDate: ");
    return mail.substr(date + 1, mail.find("\n\n") - date);
}

// Each recipient got one copy, and each copy shows the Cc line and names no Bcc recipient:
// the hidden address appears only in the lines Postfix adds for the copy it delivered there.
void expectOneCopyEachAndNoBcc(const std::vector<std::string>& mails) {
    ASSERT_EQ(mails.size(), everyRecipient.size());
    std::vector<std::string> deliveredTo;
    for (const std::string& mail : mails) {
        const std::string recipient = headerValue(mail, "Delivered-To: ");
        SCOPED_TRACE(recipient);
        deliveredTo.push_back(recipient);
        const std::string header = programsHeader(mail);
        EXPECT_NE(header.find("\nTo: " + to + "\n"), std::string::npos) << header;
        EXPECT_NE(header.find(ccLine), std::string::npos) << header;
        std::string lowered = header;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(lowered.find("\nbcc:"), std::string::npos) << header;
        EXPECT_EQ(header.find(hidden), std::string::npos) << header;
        if (recipient != hidden) {
            EXPECT_EQ(mail.find(hidden), std::string::npos) << mail;
        }
    }
    std::sort(deliveredTo.begin(), deliveredTo.end());
    std::vector<std::string> expected = everyRecipient;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(deliveredTo, expected);
}

std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

ProgramRun deliverRun(const std::string& spoolFolder) {
    ProgramRequest request = ProgramRequest::commandLine({"--deliver"});
    request.environment = {{"FORMLETTER_SPOOL", spoolFolder}};
    return runProgram(request);
}

}  // namespace

TEST(CopiesThroughPostfix, EveryRecipientGetsTheMailAndNoneSeesTheBcc) {
    if (!RealPostfix::runsAsRoot()) {
        GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
    }
    const RealPostfix postfix;
    const ProgramRun run = postfix.submit(RealPostfix::formTo(to), copies);
    ASSERT_EQ(run.output, "Location: /thanks.html\r\n\r\n") << run.errorOutput;
    expectOneCopyEachAndNoBcc(postfix.awaitDelivered(everyRecipient.size()));
}

// Postfix down: the mail waits in the spool with every recipient in its envelope and none of
// the hidden ones in its header or in the archive's copy; once Postfix is up, the delivery
// command sends it to each.
TEST(CopiesThroughPostfix, AQueuedMailGoesLaterToEveryRecipient) {
    if (!RealPostfix::runsAsRoot()) {
        GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
    }
    TempFolder spool;
    TempFolder archive;
    ProgramRequest request = ProgramRequest::posting(formBody(RealPostfix::formTo(to)));
    request.environment = copies;
    request.environment.emplace_back("FORMLETTER_SPOOL", spool.path.string());
    request.environment.emplace_back("FORMLETTER_ARCHIVE", archive.path.string());
    const ProgramRun queued = runProgram(request);
    ASSERT_EQ(queued.output, "Location: /thanks.html\r\n\r\n") << queued.errorOutput;

    const delivery::Spool kept({.folder = spool.path.string()});
    ASSERT_EQ(kept.waiting().size(), 1U);
    const std::string name = kept.waiting().front();
    delivery::SpoolRecord record = delivery::Spool::read(kept.waitingPath(name));
    EXPECT_EQ(record.message.recipients(), everyRecipient);
    const std::string content = record.message.content();
    EXPECT_NE(content.find("\r\nCc: accounts@example.org, sales@example.org\r\n"),
              std::string::npos);
    EXPECT_EQ(content.find(hidden), std::string::npos) << content;
    EXPECT_EQ(content.find("\r\nBcc:"), std::string::npos) << content;
    std::vector<std::string> copiesKept;
    for (const auto& entry : std::filesystem::directory_iterator(archive.path / "new")) {
        copiesKept.push_back(fileContent(entry.path()));
    }
    ASSERT_EQ(copiesKept.size(), 1U);
    EXPECT_EQ(copiesKept.front(), content);

    // Due now rather than a minute on.
    record.nextTry = 0;
    std::filesystem::remove(kept.waitingPath(name));
    ASSERT_EQ(kept.keep(record), "");
    RealPostfix::Options site;
    site.parameters = {{"postscreen_access_list", "permit_mynetworks"}};
    const RealPostfix postfix(site);
    const ProgramRun delivered = deliverRun(spool.path.string());
    EXPECT_EQ(delivered.exitStatus, 0) << delivered.errorOutput;
    EXPECT_TRUE(kept.waiting().empty());
    expectOneCopyEachAndNoBcc(postfix.awaitDelivered(everyRecipient.size()));
}
