/*
 * Runs tinyproxy as a child process tied to the lifetime of an object. The constructor writes a
 * configuration into a fresh temporary folder, spawns the proxy and polls its log until it reports
 * that it accepts connections. The log, pid file and captured output share that folder, so they
 * must be read before stop() removes it.
 */
#include "support/e2e/tiny_proxy.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int startLimitMs = 10000;
constexpr int stopLimitMs = 5000;
const char* const program = "/usr/bin/tinyproxy";

}  // namespace

TinyProxy::TinyProxy(int port, int connectPort) {
    if (::access(program, X_OK) != 0) {
        throw std::runtime_error("tinyproxy is not installed (Debian package tinyproxy-bin)");
    }
    std::string pattern = (fs::temp_directory_path() / "formletter-proxy-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for tinyproxy");
    }
    folder = pattern;
    std::ofstream(folder + "/tinyproxy.conf")
        << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
        << "Allow 127.0.0.1\nConnectPort " << connectPort << "\nLogLevel Info\n"
        << "LogFile \"" << folder << "/log\"\nPidFile \"" << folder << "/pid\"\n";
    const std::string config = folder + "/tinyproxy.conf";
    // With -d tinyproxy stays in the foreground, so the spawned pid is the proxy itself and stop()
    // can signal and reap it.
    const char* argv[] = {program, "-d", "-c", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder + "/output").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Keeps the proxy from inheriting the test process's other open descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const int failure =
        ::posix_spawn(&proxy, program, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A throwing constructor runs no destructor, so each failure from here on has to clean up
    // itself.
    if (failure != 0) {
        fs::remove_all(folder);
        throw std::runtime_error("cannot start tinyproxy");
    }
    for (int waited = 0; log().find("Accepting connections") == std::string::npos; waited += 20) {
        if (waited >= startLimitMs || hasEnded(proxy, 0)) {
            // Collected before stop(), which deletes both files.
            const std::string output = contentOf(folder + "/output") + log();
            proxy = hasEnded(proxy, 0) ? -1 : proxy;
            stop();
            throw std::runtime_error("tinyproxy did not come up: " + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TinyProxy::~TinyProxy() {
    stop();
}

std::string TinyProxy::log() const {
    return contentOf(fs::path(folder) / "log");
}

void TinyProxy::stop() noexcept {
    // Without a child the pid is -1, and kill(-1, ...) would signal every process the caller may
    // signal.
    if (proxy > 0) {
        ::kill(proxy, SIGTERM);
        if (!hasEnded(proxy, stopLimitMs)) {
            ::kill(proxy, SIGKILL);
            ::waitpid(proxy, nullptr, 0);
        }
        proxy = -1;
    }
    // With an error code a failed removal is not thrown; an exception leaving this noexcept
    // function would end the test process.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
