/*
 * Starts spamd or rspamd as a child in a process group of its own, with a configuration generated
 * in a fresh folder, and waits until its port accepts a connection. A command builder for each
 * kind writes the configuration and returns the argument list, which the constructor spawns. The
 * folder and the pid are the state that stop() clears, both for the destructor and for a start
 * that failed after the spawn was tried.
 */
#include "support/e2e/real_scanner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/e2e/child_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using child_process::contentOf;
using child_process::hasEnded;

// rspamd compiles its rules at the start: some seconds on an idle machine, more on a busy one.
constexpr int startLimitMs = 120000;
// How long the scanner may take to end after SIGTERM before stop() sends SIGKILL.
constexpr int stopLimitMs = 10000;

// Tells whether something listens on the loopback port, by connecting and closing at once without
// sending anything. Each probe takes a new socket, as one whose connect failed can't portably be
// used again.
bool accepts(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// spamd's site configuration: Debian's plugin list, and nothing that asks the network.
std::vector<std::string> spamdCommand(const std::string& folder) {
    // This folder replaces /etc/spamassassin through --siteconfigpath, so the machine's own
    // local.cf has no effect; only the .pre files, which load plugins, are copied from there.
    const fs::path site = fs::path(folder) / "site";
    fs::create_directories(site);
    for (const auto& entry : fs::directory_iterator("/etc/spamassassin")) {
        if (entry.path().extension() == ".pre") {
            fs::copy_file(entry.path(), site / entry.path().filename());
        }
    }
    std::ofstream(site / "local.cf") << "required_score 5.0\nuse_bayes 0\nskip_rbl_checks 1\n";
    // No option here sends spamd to the background: the spawned pid has to stay the master's,
    // because the constructor and stop() watch and signal that pid.
    return {"/usr/sbin/spamd",
            "--local",
            "--listen=127.0.0.1:783",
            "--siteconfigpath=" + site.string(),
            "--nouser-config",
            "--username=nobody",
            "--max-children=2",
            "--pidfile=" + folder + "/spamd.pid",
            "--syslog=" + folder + "/log"};
}

// rspamd's top configuration with Debian's common part, one normal worker, and the modules
// that would ask the network turned off.
std::vector<std::string> rspamdCommand(const std::string& folder) {
    // LOCAL_CONFDIR points at this folder, so rspamd's common configuration looks for overrides in
    // this local.d and not in /etc/rspamd/local.d.
    fs::create_directories(fs::path(folder) / "local.d");
    fs::create_directories(fs::path(folder) / "db");
    // rspamd fills in the $ names from the --var options below: "$LOGDIR/log" becomes the file
    // "log" in the folder, which log() reads.
    std::ofstream(folder + "/rspamd.conf")
        << ".include \"$CONFDIR/common.conf\"\n"
        << "options {\n  pidfile = \"$RUNDIR/rspamd.pid\";\n"
        << "  .include \"$CONFDIR/options.inc\"\n"
        << "  dns { nameserver = [\"127.0.0.1:53\"]; timeout = 0.2s; retransmits = 0; }\n}\n"
        << "logging { type = \"file\"; filename = \"$LOGDIR/log\"; level = \"info\"; }\n"
        << "worker \"normal\" {\n  bind_socket = \"127.0.0.1:11333\";\n  count = 1;\n"
        << "  .include \"$CONFDIR/worker-normal.inc\"\n}\n";
    // Writes one override file for each module, for example local.d/rbl.conf for "rbl".
    for (const char* module :
         {"rbl", "surbl", "dkim_signing", "arc", "asn", "fuzzy_check", "phishing", "emails",
          "url_redirector", "dmarc", "spf", "dkim", "multimap", "neural"}) {
        std::ofstream(folder + "/local.d/" + module + ".conf") << "enabled = false;\n";
    }
    // --no-fork keeps rspamd in the spawned process, as stop() needs, and --insecure lets its
    // workers run as root.
    return {"/usr/bin/rspamd",
            "--no-fork",
            "--insecure",
            "--user=root",
            "--group=root",
            "--config=" + folder + "/rspamd.conf",
            "--var=CONFDIR=/etc/rspamd",
            "--var=LOCAL_CONFDIR=" + folder,
            "--var=DBDIR=" + folder + "/db",
            "--var=RUNDIR=" + folder,
            "--var=LOGDIR=" + folder};
}

}  // namespace

RealScanner::RealScanner(Kind kind) : kind(kind) {
    const char* program = kind == Kind::spamd ? "/usr/sbin/spamd" : "/usr/bin/rspamd";
    // Checked before the folder is made, so this failure leaves nothing to remove.
    if (::access(program, X_OK) != 0) {
        throw std::runtime_error(std::string(program) + " is not installed (Debian package " +
                                 (kind == Kind::spamd ? "spamd" : "rspamd") + ")");
    }
    // mkdtemp writes the final name over the X's, so it needs this writable string.
    std::string pattern = (fs::temp_directory_path() / "formletter-scanner-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for the scanner");
    }
    // mkdtemp creates the folder with mode 0700; the call below widens it to 0755.
    folder = pattern;
    // spamd's children read the site configuration as nobody.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const std::vector<std::string> command =
        kind == Kind::spamd ? spamdCommand(folder) : rspamdCommand(folder);
    // These pointers lead into the strings of `command`, which must stay alive and unchanged until
    // the spawn.
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    // The child carries these actions out in the order they are added: standard output has to be
    // open before standard error is made a copy of it, and closing everything from descriptor 3 up
    // keeps the test's own descriptors out of the scanner.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder + "/output").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose id is the child's pid, so that kill(-scanner) in stop()
    // reaches the workers too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failure =
        ::posix_spawn(&scanner, program, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        // After a failed spawn the pid holds no usable value; -1 makes stop() skip the signals and
        // only remove the folder.
        scanner = -1;
        stop();
        throw std::runtime_error(std::string("cannot start ") + program);
    }
    // Up to 1200 pauses of 100 ms make the 120 s limit; a scanner that has already ended stops the
    // wait early.
    for (int waited = 0; !accepts(port()); waited += 100) {
        if (waited >= startLimitMs || hasEnded(scanner, 0)) {
            // Both files have to be read before stop() deletes the folder.
            const std::string output = contentOf(folder + "/output") + log();
            stop();
            throw std::runtime_error(std::string(program) + " did not come up: " + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

RealScanner::~RealScanner() {
    stop();
}

// The numbers must match --listen in spamdCommand and bind_socket in rspamdCommand.
int RealScanner::port() const noexcept {
    return kind == Kind::spamd ? 783 : 11333;
}

std::string RealScanner::log() const {
    return contentOf(fs::path(folder) / "log");
}

void RealScanner::stop() noexcept {
    if (scanner > 0) {
        // Even when the master has ended by itself, workers may remain in its group, so the group
        // is killed without a grace period.
        if (hasEnded(scanner, 0)) {
            ::kill(-scanner, SIGKILL);
        } else {
            ::kill(-scanner, SIGTERM);
            if (!hasEnded(scanner, stopLimitMs)) {
                ::kill(-scanner, SIGKILL);
                ::waitpid(scanner, nullptr, 0);
            }
            // Workers that outlive their master go with the group.
            ::kill(-scanner, SIGKILL);
        }
        // A later call then sends no signal to a pid that may belong to another process.
        scanner = -1;
    }
    // The error_code form reports a failed removal without throwing, which would end the program
    // in a noexcept function.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
