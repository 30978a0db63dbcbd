/*
 * Runs a redis-server child on a configuration written into a folder named after the process id,
 * and holds the test back until redis-cli gets an answer on the plain and the TLS port. The
 * child's pid is the state that pausing, resuming and stopping share. The destructor stops the
 * child before it removes the folder.
 */
#include "support/e2e/real_redis.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/e2e/child_process.hpp"
#include "support/tls/peer_tls.hpp"

extern char** environ;

namespace {

// Whether the server answers PING on `port`, through redis-cli.
bool answers(const std::string& folder, int port, bool tls) {
    std::string command = "redis-cli -h 127.0.0.1 -p " + std::to_string(port) + " -a " +
                          RealRedis::PASSWORD + " --no-auth-warning";
    if (tls) {
        command += " --tls --cacert " + folder + "/ca.pem";
    }
    // The reply is compared as well as the exit status, because redis-cli can exit with 0 after an
    // error reply.
    command += " ping > " + folder + "/ping 2>&1";
    return std::system(command.c_str()) == 0 &&
           child_process::contentOf(folder + "/ping") == "PONG\n";
}

}  // namespace

RealRedis::RealRedis() {
    home = (std::filesystem::temp_directory_path() /
            ("formletter-redis-" + std::to_string(::getpid())))
               .string();
    // Clears what an earlier process with the same id may have left, since copy_file below throws
    // when its target exists.
    std::filesystem::remove_all(home);
    std::filesystem::create_directory(home);
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    std::filesystem::copy_file(certificates.authority, home + "/ca.pem");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // server reads it.
    std::ofstream(home + "/redis.conf")
        << "bind 127.0.0.1\nport " << PORT << "\ntls-port " << TLS_PORT << "\ntls-cert-file "
        << certificates.localhost << "\ntls-key-file " << certificates.localhostKey
        << "\ntls-ca-cert-file " << certificates.authority << "\ntls-auth-clients no\nrequirepass "
        << PASSWORD << "\nuser " << USER << " on >" << USER_PASSWORD
        << " ~* &* +@all\nsave \"\"\nappendonly no\ndir " << home << "\nlogfile " << home
        << "/redis.log\n";
    const std::string config = home + "/redis.conf";
    std::vector<char*> arguments = {const_cast<char*>("redis-server"),
                                    const_cast<char*>(config.c_str()), nullptr};
    if (::posix_spawnp(&server, "redis-server", nullptr, nullptr, arguments.data(), environ) != 0) {
        throw std::runtime_error("redis-server cannot be started");
    }
    // 100 tries with 50 ms between them give at least 5 s; the TLS port is tried only once the
    // plain one answers.
    for (int tries = 0; tries < 100; ++tries) {
        if (answers(home, PORT, false) && answers(home, TLS_PORT, true)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A constructor that throws gets no destructor call, so the clean-up happens here, after the
    // log has been read.
    const std::string log = child_process::contentOf(home + "/redis.log");
    stop();
    std::filesystem::remove_all(home);
    throw std::runtime_error("redis-server did not come up: " + log);
}

RealRedis::~RealRedis() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

void RealRedis::pause() const {
    ::kill(server, SIGSTOP);
}

void RealRedis::resume() const {
    ::kill(server, SIGCONT);
}

void RealRedis::stop() {
    // Makes a second call harmless, such as the destructor's after a test's own; kill() with -1
    // would signal every process it may reach.
    if (server <= 0) {
        return;
    }
    ::kill(server, SIGCONT);
    ::kill(server, SIGKILL);
    child_process::hasEnded(server, 5000);
    server = -1;
}
