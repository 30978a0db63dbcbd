/*
 * Runs an SMTP server script as a child process in a temporary folder and reads back what it
 * leaves there. The constructor sends the script's output to files in that folder and polls until
 * the printed one begins with a ready line. The reading methods open the files anew on each call,
 * so they show the state of that moment. The folder is deleted by stop, so nothing can be read
 * after it.
 */
#include "support/e2e/mail_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/e2e/child_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using child_process::contentOf;
using child_process::hasEnded;

// Both limits count the sleeps alone, so the real wait is somewhat longer.
constexpr int startLimitMs = 15000;
constexpr int stopLimitMs = 5000;

}  // namespace

MailServer::MailServer(int port) {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string, which then
    // holds the folder's path.
    std::string pattern = (fs::temp_directory_path() / "formletter-mail-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for the mail server");
    }
    folder = pattern;
    const std::string script = std::string(FORMLETTER_SOURCE_DIR) + "/scripts/smtp-server";
    const std::string portText = std::to_string(port);
    const std::string mailbox = folder + "/mailbox";
    const std::string maildir = folder + "/maildir";
    const char* argv[] = {script.c_str(),   "--host",    "127.0.0.1",     "--port",
                          portText.c_str(), "--mailbox", mailbox.c_str(), "--maildir",
                          maildir.c_str(),  "--print",   nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder + "/printed").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder + "/errors").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child keeps just its three standard streams; sockets or pipes open in the test would
    // otherwise stay open in the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int failure = ::posix_spawn(&server, script.c_str(), &actions, nullptr,
                                      const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        // A constructor that throws gets no destructor call, so the folder must be removed here.
        fs::remove_all(folder);
        throw std::runtime_error("cannot start " + script);
    }
    for (int waited = 0; printed().rfind("ready\n", 0) != 0; waited += 20) {
        if (hasEnded(server, 0)) {
            // hasEnded has already reaped the child, and its id may be given to another process;
            // -1 keeps stop from signalling that one.
            server = -1;
        }
        if (waited >= startLimitMs || server < 0) {
            // Read before stop, which deletes the folder with this file in it.
            const std::string errors = contentOf(folder + "/errors");
            stop();
            throw std::runtime_error("the mail server did not come up: " + errors);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

MailServer::~MailServer() {
    stop();
}

void MailServer::stop() noexcept {
    if (server > 0) {
        ::kill(server, SIGTERM);
        if (!hasEnded(server, stopLimitMs)) {
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
        }
        server = -1;
    }
    // With an error code remove_all reports a failed removal without throwing; an exception
    // leaving this noexcept method would end the test process.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::vector<std::string> MailServer::messages() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(folder) / "maildir" / "new")) {
        files.push_back(entry.path());
    }
    // A directory is listed in no set order, so the order of the messages comes from their file
    // names.
    std::sort(files.begin(), files.end());
    std::vector<std::string> found;
    for (const fs::path& file : files) {
        found.push_back(contentOf(file));
    }
    return found;
}

std::string MailServer::mailbox() const {
    return contentOf(fs::path(folder) / "mailbox");
}

std::string MailServer::printed() const {
    return contentOf(fs::path(folder) / "printed");
}
