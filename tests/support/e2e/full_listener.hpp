// A listener on loopback that never accepts, with its backlog filled by connections that are
// never taken: the kernel drops every further SYN, as a firewall does, so a connect to it
// ends only at its own limit. Failures to set it up are the test's (ADD_FAILURE).
#pragma once

#include <memory>
#include <vector>

#include "net/socket.hpp"
#include "support/peer_socket.hpp"

class FullListener {
public:
    // On 127.0.0.1, or ::1 alone; port 0 picks a free one.
    explicit FullListener(int wantedPort,
                          peer_socket::Loopback family = peer_socket::Loopback::ipv4);
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    int port() const { return boundPort; }

private:
    peer_socket::Handle listener = peer_socket::invalid;
    int boundPort = 0;
    std::vector<std::unique_ptr<Socket>> fillers;
};
