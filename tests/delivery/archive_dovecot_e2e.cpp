// The archive as its owner reads it: a real Dovecot (Debian's dovecot-imapd), started by the
// test on loopback with a configuration of its own, serves the archive Maildir over IMAP, and
// Python's imaplib finds there every form the program mailed or queued, by its Message-ID.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "delivery/spool.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/child_process.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/temp_folder.hpp"

namespace {

constexpr int imapPort = 143;
// Dovecot gives no mail to root: the archive is handed to this user, as a site gives the web
// server's user and Dovecot's login for the archive one owner (the copies are mode 600).
const char* const mailUser = "nobody";
const char* const user = "owner";
const char* const password = "archive-reader";

// Dovecot in the foreground, for as long as the object lives, with nothing of the machine's
// own configuration: mail_location names the archive, one user of a passwd-file logs in with
// a plaintext password on loopback, and its sockets, state and log stay in `work`.
class ArchiveDovecot {
public:
    ArchiveDovecot(const std::filesystem::path& work, const std::filesystem::path& archive) {
        const std::string base = work.string();
        std::ofstream(work / "users") << user << ":{PLAIN}" << password << "\n";
        std::ofstream(work / "dovecot.conf")
            << "base_dir = " << base << "/run\n"
            << "state_dir = " << base << "/state\n"
            << "log_path = " << base << "/dovecot.log\n"
            << "protocols = imap\n"
            << "listen = 127.0.0.1\n"
            << "ssl = no\n"
            << "disable_plaintext_auth = no\n"
            << "auth_mechanisms = plain\n"
            << "mail_location = maildir:" << archive.string() << "\n"
            << "passdb {\n  driver = passwd-file\n  args = " << base << "/users\n}\n"
            << "userdb {\n  driver = static\n  args = uid=" << mailUser
            << " gid=nogroup home=" << base << "/home\n}\n"
            << "service imap-login {\n  inet_listener imap {\n    port = " << imapPort
            << "\n  }\n}\n";
        log = work / "dovecot.log";
        std::vector<std::string> command = {"/usr/sbin/dovecot", "-F", "-c",
                                            (work / "dovecot.conf").string()};
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (!std::filesystem::exists(command[0])) {
            throw std::runtime_error("no /usr/sbin/dovecot: install dovecot-imapd");
        }
        if (::posix_spawn(&master, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start dovecot");
        }
    }
    // Dovecot's master stops its children on SIGTERM; bounded, then SIGKILL.
    ~ArchiveDovecot() {
        ::kill(master, SIGTERM);
        if (!child_process::hasEnded(master, 5000)) {
            ::kill(master, SIGKILL);
            child_process::hasEnded(master, 5000);
        }
    }
    ArchiveDovecot(const ArchiveDovecot&) = delete;
    ArchiveDovecot& operator=(const ArchiveDovecot&) = delete;

    std::string logText() const { return child_process::contentOf(log); }

private:
    std::filesystem::path log;
    pid_t master = -1;
};

// `folder` and everything in it given to mailUser.
void giveToMailUser(const std::filesystem::path& folder) {
    const passwd* owner = ::getpwnam(mailUser);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(::chown(folder.c_str(), owner->pw_uid, owner->pw_gid), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::chown(entry.path().c_str(), owner->pw_uid, owner->pw_gid), 0);
    }
}

// The value of the mail's Message-ID header line.
std::string messageIdOf(const std::string& mail) {
    const std::size_t at = mail.find("Message-ID: ");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + 12;
    return mail.substr(start, mail.find_first_of("\r\n", start) - start);
}

}  // namespace

TEST(ArchiveThroughDovecot, EveryMailedOrQueuedFormIsReadBackOverIMAP) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Dovecot's master needs root";
    }
    TempFolder archive;
    TempFolder spool;
    TempFolder work;
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"FORMLETTER_ARCHIVE", archive.path.string()}, {"FORMLETTER_SPOOL", spool.path.string()}};
    const FormFields form = {{"SMTP", "127.0.0.1"},           {"To", "owner@example.org"},
                             {"From", "visitor@example.net"}, {"Subject", "Hello"},
                             {"File", "/thanks.html"},        {"Message", "kept for the owner"}};
    std::vector<std::string> expected;
    {
        MailServer server;
        for (int post = 0; post < 2; ++post) {
            ProgramRequest request = ProgramRequest::posting(formBody(form));
            request.environment = settings;
            ASSERT_EQ(runProgram(request).output, "Location: /thanks.html\r\n\r\n");
        }
        for (const std::string& mail : server.messages()) {
            expected.push_back(messageIdOf(mail));
        }
    }
    // The server down now: queued, and archived all the same.
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = settings;
    ASSERT_EQ(runProgram(request).output, "Location: /thanks.html\r\n\r\n");
    const delivery::Spool kept({.folder = spool.path.string()});
    ASSERT_EQ(kept.waiting().size(), 1U);
    expected.emplace_back(
        delivery::Spool::read(kept.waitingPath(kept.waiting()[0])).message.messageId());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), 3U);
    ASSERT_FALSE(expected[0].empty());

    giveToMailUser(archive.path);
    std::filesystem::create_directories(work.path / "home");
    giveToMailUser(work.path / "home");
    const ArchiveDovecot dovecot(work.path, archive.path);
    ProgramRequest reader;
    reader.program = "/usr/bin/python3";
    reader.arguments = {std::string(FORMLETTER_SOURCE_DIR) + "/tests/delivery/read_over_imap.py",
                        std::to_string(imapPort), user, password};
    const ProgramRun read = runProgram(reader);
    EXPECT_EQ(read.exitStatus, 0) << read.errorOutput << dovecot.logText();
    std::string lines;
    for (const std::string& id : expected) {
        lines += id + "\n";
    }
    EXPECT_EQ(read.output, lines) << read.errorOutput << dovecot.logText();
}
