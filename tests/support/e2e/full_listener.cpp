/*
 * Connects to its own listening port and keeps each socket that got through, so their places in
 * the queue stay taken until destruction.
 */
#include "support/e2e/full_listener.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"

FullListener::FullListener(int wantedPort, peer_socket::Loopback family) {
    listener = peer_socket::listenOnLoopback(wantedPort, boundPort, 0, family);
    if (listener == peer_socket::invalid) {
        ADD_FAILURE() << "cannot listen on port " << wantedPort;
        return;
    }
    const char* host = family == peer_socket::Loopback::ipv6 ? "[::1]" : "127.0.0.1";
    // More fillers than the queue holds; those that find it full give up at their limit.
    for (int i = 0; i < 3; ++i) {
        try {
            // A connect that throws adds nothing, so fillers holds only established connections.
            fillers.push_back(std::make_unique<Socket>(host, boundPort, 200));
        } catch (const SocketException&) {
        }
    }
    if (fillers.empty()) {
        ADD_FAILURE() << "no connection filled the backlog";
    }
}

FullListener::~FullListener() {
    // Cleared by hand because members are destroyed after this body, which would be after the
    // listener closes.
    fillers.clear();
    peer_socket::closeHandle(listener);
}
