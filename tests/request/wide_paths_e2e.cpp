// The built program's files and folders under names beyond ASCII, as a site on Windows may
// have them ("C:\sites\café\spool"): the folder state, the spool, a secret, the reply's
// text and the delivery command's settings file (--env) are each found where the settings
// and the command line name them, in UTF-8, and what the program makes stands under those
// names, as another program sees them. The Windows suite runs it against
// formletter.exe under wine, where each name reaches the system's wide calls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "delivery/spool.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/solved_challenge.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// One name of code page 1252's letters, whose UTF-8 that code page reads as two other
// letters, and one outside it, which it cannot name at all.
const std::string cafe = "caf\xc3\xa9";
const std::string zhe = "\xd0\xb6urnal";

std::string made(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0600);
    return path;
}

}  // namespace

TEST(WidePaths, TheStateTheSpoolASecretTheReplyAndTheSettingsFileLiveUnderNamesBeyondAscii) {
    const TempFolder root;
    const std::string site = (root.path / cafe).string();
    const std::string state = site + "/" + zhe + "-state";
    const std::string spoolFolder = site + "/spool-" + zhe;
    for (const std::string& folder : {site, state, spoolFolder}) {
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder;
    }
    const Settings settings = {
        {"FORMLETTER_POW_KEY_FILE",
         made(site + "/cl\xc3\xa9-" + zhe + ".key", "0123456789abcdef0123456789abcdef-key\n")},
        {"FORMLETTER_POW_COST", "2000"},
        {"FORMLETTER_STATE", state},
        {"FORMLETTER_SPOOL", spoolFolder},
        {"FORMLETTER_SENDER", "forms@site.test"},
        {"FORMLETTER_REPLY_FILE",
         made(site + "/r\xc3\xa9ponse-" + zhe + ".txt", "Subject: Merci\n\nWe read every form.\n")},
        {"FORMLETTER_LOG", "1"}};
    const FormFields form = {{"SMTP", "127.0.0.1"},           {"To", "webmaster@example.org"},
                             {"From", "visitor@example.org"}, {"Subject", "A question"},
                             {"File", "/thanks.html"},        {"Message", "When do you open?"}};

    // No server listens yet: the submission and its reply wait in the spool.
    ProgramRequest post = ProgramRequest::posting(formBody(withSolvedChallenge(form, settings)));
    post.environment = settings;
    const ProgramRun run = runProgram(post);
    ASSERT_EQ(run.output, "Location: /thanks.html\r\n\r\n") << run.errorOutput;
    const delivery::Spool spool({.folder = spoolFolder});
    ASSERT_EQ(spool.waiting().size(), 2u) << run.errorOutput;
    // The spent challenge and the visitor's count of replies.
    EXPECT_FALSE(std::filesystem::is_empty(state));

    for (const std::string& name : spool.waiting()) {
        delivery::SpoolRecord record = delivery::Spool::read(spool.waitingPath(name));
        record.nextTry = 0;
        std::filesystem::remove(spool.waitingPath(name));
        ASSERT_EQ(spool.keep(record), "");
    }
    std::string lines;
    for (const auto& [name, value] : settings) {
        lines += name + "=" + value + "\n";
    }
    const std::string settingsFile = made(site + "/r\xc3\xa9glages-" + zhe + ".env", lines);
    const MailServer server;
    const ProgramRequest deliver =
        ProgramRequest::commandLine({"--deliver", "--env", settingsFile});
    const ProgramRun delivered = runProgram(deliver);
    EXPECT_EQ(delivered.exitStatus, 0) << delivered.output << delivered.errorOutput;
    EXPECT_TRUE(spool.waiting().empty());
    const std::string printed = server.printed();
    EXPECT_NE(printed.find("from <<>> to <visitor@example.org>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Subject: Merci\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("We read every form."), std::string::npos) << printed;
}
