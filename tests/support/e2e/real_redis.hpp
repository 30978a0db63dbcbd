// Debian's redis-server for end-to-end tests, on loopback (inside the tests' private network
// namespace): a password for the default user (requirepass), an ACL user, and a TLS port
// whose certificate the tests' CA signed (support/tls/peer_tls.hpp). Runs in a folder of its
// own for as long as the object lives, saving nothing to disk.
#pragma once

#include <sys/types.h>

#include <string>

class RealRedis {
public:
    static constexpr int PORT = 6390;
    static constexpr int TLS_PORT = 6391;
    static constexpr const char* PASSWORD = "default-password-of-the-test";
    static constexpr const char* USER = "forms";
    static constexpr const char* USER_PASSWORD = "the-forms-users-password";

    // Starts the server and returns once it answers PING on both ports. Raises
    // std::runtime_error when it does not within a few seconds.
    RealRedis();
    // Ends the server (SIGKILL, after SIGCONT for a paused one) and removes its folder.
    ~RealRedis();
    RealRedis(const RealRedis&) = delete;
    RealRedis& operator=(const RealRedis&) = delete;

    // Sends SIGSTOP or SIGCONT: a server that has stopped answering but keeps its port.
    void pause() const;
    void resume() const;
    // Ends the server now: nothing listens on its ports afterwards.
    void stop();

    // The folder of this server, where a test may keep its own files.
    const std::string& folder() const noexcept { return home; }

private:
    std::string home;
    pid_t server = -1;
};
