/*
 * Gives the scripted peer blocking sockets whose accepts and reads are bounded by poll. A listener
 * comes from listenOnLoopback, acceptWithin turns it into a connection, and readWithin and
 * writeAll carry the bytes. Descriptors travel as Handle values, and the caller closes each one
 * with closeHandle.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/peer_socket.hpp"

namespace peer_socket {

namespace {

// A hang-up or socket error also makes poll return above 0, so the accept or recv that follows
// reports it. A negative limit waits without end.
bool waitReadable(int fd, int limitMs) {
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, limitMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

}  // namespace

Handle listenOnLoopback(int port, int& boundPort, int backlog, Loopback family) {
    const bool ipv6 = family == Loopback::ipv6;
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return invalid;
    }
    // Lets a fixed port be bound again while connections of an earlier listener linger in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto& own = reinterpret_cast<sockaddr_in6&>(address);
        own.sin6_family = AF_INET6;
        own.sin6_port = htons(static_cast<std::uint16_t>(port));
        own.sin6_addr = in6addr_loopback;
        length = sizeof own;
    } else {
        auto& own = reinterpret_cast<sockaddr_in&>(address);
        own.sin_family = AF_INET;
        own.sin_port = htons(static_cast<std::uint16_t>(port));
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof own;
    }
    // Kept apart because getsockname writes to length, while bind needs the size of the chosen
    // family's address.
    const socklen_t bound = length;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), bound) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return invalid;
    }
    // Read back from the system, since with port 0 the number is known only after bind.
    boundPort = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    return static_cast<Handle>(fd);
}

Handle acceptWithin(Handle listener, int limitMs) {
    const int fd = static_cast<int>(listener);
    if (!waitReadable(fd, limitMs)) {
        return invalid;
    }
    const int connection = ::accept(fd, nullptr, nullptr);
    return connection < 0 ? invalid : static_cast<Handle>(connection);
}

int readWithin(Handle connection, char* buffer, int size, int limitMs) {
    const int fd = static_cast<int>(connection);
    if (!waitReadable(fd, limitMs)) {
        return timedOut;
    }
    const ssize_t got = ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
    if (got < 0) {
        return failed;
    }
    // A recv result of 0 is already closedByPeer, so it needs no translation.
    return static_cast<int>(got);
}

bool writeAll(Handle connection, const char* data, std::size_t size) {
    const int fd = static_cast<int>(connection);
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        // send may take only part: after 300 of 1000 bytes, the next round offers the remaining
        // 700.
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void closeHandle(Handle handle) {
    ::close(static_cast<int>(handle));
}

int openHandleCount() {
    // Descriptors are numbered from 0 upward, and a test process holds few, so the first
    // 4096 numbers cover every one it can have opened.
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        // F_GETFD changes nothing and fails for a number that is not open, which makes it a plain
        // probe.
        if (::fcntl(fd, F_GETFD) != -1) {
            ++count;
        }
    }
    return count;
}

bool blankHostName() {
    // A host name namespace of its own keeps the machine's name as it was for everyone else.
    return ::unshare(CLONE_NEWUTS) == 0 && ::sethostname("", 0) == 0;
}

}  // namespace peer_socket
