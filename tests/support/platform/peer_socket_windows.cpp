// The scripted peer's listener on Windows, through Windows Sockets 2 (ws2_32), as the program.
#include <winsock2.h>
// winsock2.h must come first: windows.h would otherwise bring in the older winsock.h.
#include <windows.h>
#include <ws2tcpip.h>

#include "support/peer_socket.hpp"

namespace peer_socket {

namespace {

SOCKET native(Handle handle) {
    return static_cast<SOCKET>(handle);
}

// The peer may listen before the code under test has started the library, and it must go on
// working after that code's last clean-up, so it holds a start of its own for the whole process.
// Windows counts starts, so this one never ends the program's.
bool libraryStarted() {
    static const bool started = [] {
        WSADATA details;
        return ::WSAStartup(MAKEWORD(2, 2), &details) == 0;
    }();
    return started;
}

bool waitReadable(SOCKET socket, int limitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval limit{};
    limit.tv_sec = limitMs / 1000;
    limit.tv_usec = (limitMs % 1000) * 1000;
    // The first argument is ignored by Windows Sockets; a negative limit waits without one.
    return ::select(0, &set, nullptr, nullptr, limitMs < 0 ? nullptr : &limit) > 0 &&
           FD_ISSET(socket, &set);
}

}  // namespace

Handle listenOnLoopback(int port, int& boundPort, int backlog, Loopback family) {
    if (!libraryStarted()) {
        return invalid;
    }
    const bool ipv6 = family == Loopback::ipv6;
    const SOCKET socket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        return invalid;
    }
    // No SO_REUSEADDR: on Windows it would let a second listener take the same port, and a
    // port whose old connections linger in TIME_WAIT can be listened on again without it.
    sockaddr_storage address{};
    int length = 0;
    if (ipv6) {
        auto& own = reinterpret_cast<sockaddr_in6&>(address);
        own.sin6_family = AF_INET6;
        own.sin6_port = ::htons(static_cast<u_short>(port));
        own.sin6_addr = in6addr_loopback;
        length = sizeof own;
    } else {
        auto& own = reinterpret_cast<sockaddr_in&>(address);
        own.sin_family = AF_INET;
        own.sin_port = ::htons(static_cast<u_short>(port));
        own.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        length = sizeof own;
    }
    const int bound = length;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), bound) != 0 ||
        ::listen(socket, backlog) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(socket);
        return invalid;
    }
    boundPort = ipv6 ? ::ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                     : ::ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    return static_cast<Handle>(socket);
}

Handle acceptWithin(Handle listener, int limitMs) {
    if (!waitReadable(native(listener), limitMs)) {
        return invalid;
    }
    const SOCKET connection = ::accept(native(listener), nullptr, nullptr);
    return connection == INVALID_SOCKET ? invalid : static_cast<Handle>(connection);
}

int readWithin(Handle connection, char* buffer, int size, int limitMs) {
    if (!waitReadable(native(connection), limitMs)) {
        return timedOut;
    }
    const int got = ::recv(native(connection), buffer, size, 0);
    return got == SOCKET_ERROR ? failed : got;
}

bool writeAll(Handle connection, const char* data, std::size_t size) {
    // Windows has no SIGPIPE: a send to a client that has gone fails with an error code.
    while (size > 0) {
        const int piece = size > 65536 ? 65536 : static_cast<int>(size);
        const int sent = ::send(native(connection), data, piece, 0);
        if (sent == SOCKET_ERROR || sent == 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void closeHandle(Handle handle) {
    ::closesocket(native(handle));
}

int openHandleCount() {
    // A socket is a kernel handle on Windows, so the process's handle count sees one left open.
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0) {
        return static_cast<int>(count);
    }
    // A live process always holds handles, so 0 means the count is not kept (wine reports 0).
    // Handle values are multiples of 4 from 4 upward, and a test process holds few, so the
    // first 4096 of them cover every one it can have opened.
    int found = 0;
    for (std::uintptr_t value = 4; value <= 4 * 4096; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++found;
        }
    }
    return found;
}

// Windows has no per-thread host name to blank.
bool blankHostName() {
    return false;
}

}  // namespace peer_socket
