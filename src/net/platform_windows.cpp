// Windows Sockets 2 (ws2_32, in every Windows since 2000): WSAStartup for version 2.2, its
// getaddrinfo for both families, and select on one handle for every wait. A bounded name
// lookup runs on a thread of its own.
// rand_s, the C run-time's call into the system's random source, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>
// winsock2.h must come before anything that brings in windows.h, which holds the older one.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/platform.hpp"

namespace platform {

namespace {

SOCKET native(Handle handle) {
    return static_cast<SOCKET>(handle);
}

// select's limit for limitMs, kept in `limit`; null (no limit) for -1.
timeval* selectLimit(int limitMs, timeval& limit) {
    if (limitMs < 0) {
        return nullptr;
    }
    limit.tv_sec = limitMs / 1000;
    limit.tv_usec = (limitMs % 1000) * 1000;
    return &limit;
}

Readiness waitFor(Handle handle, bool forWriting, int limitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(handle), &set);
    timeval limit{};
    timeval* limitPointer = selectLimit(limitMs, limit);
    // The first argument is ignored by Windows Sockets.
    const int result = forWriting ? ::select(0, nullptr, &set, nullptr, limitPointer)
                                  : ::select(0, &set, nullptr, nullptr, limitPointer);
    if (result == SOCKET_ERROR) {
        return Readiness::failed;
    }
    if (result == 0) {
        return Readiness::timedOut;
    }
    return FD_ISSET(native(handle), &set) ? Readiness::ready : Readiness::failed;
}

}  // namespace

bool startLibrary() noexcept {
    WSADATA details;
    return ::WSAStartup(MAKEWORD(2, 2), &details) == 0;
}

bool cleanupLibrary() noexcept {
    return ::WSACleanup() != SOCKET_ERROR;
}

bool parseDottedAddress(const char* host, std::uint32_t& networkOrderAddress) noexcept {
    const unsigned long address = ::inet_addr(host);
    if (address == INADDR_NONE) {
        return false;
    }
    networkOrderAddress = static_cast<std::uint32_t>(address);
    return true;
}

namespace {

static_assert(sizeof(sockaddr_in6) <= sizeof(Address::bytes), "an IPv6 address must fit");

// The addresses getaddrinfo gives for host and port with these flags, in its order.
Lookup addressesOf(const char* host, std::uint16_t port, int flags, Addresses& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* first = nullptr;
    if (::getaddrinfo(host, service, &hints, &first) != 0 || first == nullptr) {
        return Lookup::notFound;
    }
    found.count = 0;
    for (const addrinfo* entry = first; entry != nullptr && found.count < Addresses::most;
         entry = entry->ai_next) {
        const bool known = entry->ai_family == AF_INET || entry->ai_family == AF_INET6;
        if (!known || entry->ai_addrlen > sizeof(Address::bytes)) {
            continue;
        }
        Address& address = found.list[found.count++];
        std::memcpy(address.bytes, entry->ai_addr, entry->ai_addrlen);
        address.size = static_cast<int>(entry->ai_addrlen);
    }
    ::freeaddrinfo(first);
    return found.count > 0 ? Lookup::found : Lookup::notFound;
}

const sockaddr* socketAddressOf(const Address& address) {
    return reinterpret_cast<const sockaddr*>(address.bytes);
}

}  // namespace

bool numericAddress(const char* text, std::uint16_t port, Address& address) noexcept {
    Addresses found;
    if (addressesOf(text, port, AI_NUMERICHOST, found) != Lookup::found) {
        return false;
    }
    address = found.list[0];
    return true;
}

Lookup resolveWithoutLimit(const char* host, std::uint16_t port, Addresses& found) noexcept {
    // No AI_ADDRCONFIG: it counts no loopback address, so a host whose server listens on
    // ::1 alone would find nothing. getaddrinfo may be called from any thread.
    return addressesOf(host, port, 0, found);
}

void addressText(const Address& address, char* buffer, int size) noexcept {
    if (size <= 0) {
        return;
    }
    if (::getnameinfo(socketAddressOf(address), address.size, buffer, static_cast<DWORD>(size),
                      nullptr, 0, NI_NUMERICHOST) != 0) {
        std::strncpy(buffer, size > 1 ? "?" : "", static_cast<std::size_t>(size));
        buffer[size - 1] = '\0';
    }
}

namespace {

// What a lookup on its own thread shares with the caller, who may stop waiting for it: the
// last of the two to let go frees it.
struct PendingLookup {
    LONG holders = 2;
    HANDLE finished = nullptr;
    Lookup outcome = Lookup::failed;
    Addresses found;
    std::uint16_t port = 0;
    char host[256] = {};
};

void letGo(PendingLookup* pending) noexcept {
    if (::InterlockedDecrement(&pending->holders) == 0) {
        ::CloseHandle(pending->finished);
        delete pending;
    }
}

DWORD WINAPI lookUpOnItsOwn(LPVOID argument) {
    auto* pending = static_cast<PendingLookup*>(argument);
    pending->outcome = resolveWithoutLimit(pending->host, pending->port, pending->found);
    ::SetEvent(pending->finished);
    letGo(pending);
    return 0;
}

}  // namespace

Lookup resolveWithin(const char* host, std::uint16_t port, Addresses& found, int limitMs) noexcept {
    // getaddrinfo takes no limit; a thread of its own bounds it, as on every Windows.
    const std::size_t length = std::strlen(host);
    auto* pending = new (std::nothrow) PendingLookup;
    if (pending == nullptr) {
        return Lookup::failed;
    }
    if (length >= sizeof pending->host) {
        delete pending;
        return Lookup::notFound;  // longer than any name the resolver takes
    }
    std::memcpy(pending->host, host, length + 1);
    pending->port = port;
    pending->finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE thread = pending->finished == nullptr
                              ? nullptr
                              : ::CreateThread(nullptr, 0, lookUpOnItsOwn, pending, 0, nullptr);
    if (thread == nullptr) {
        if (pending->finished != nullptr) {
            ::CloseHandle(pending->finished);
        }
        delete pending;
        return Lookup::failed;
    }
    const DWORD waited = ::WaitForSingleObject(pending->finished, static_cast<DWORD>(limitMs));
    Lookup outcome = Lookup::timedOut;
    if (waited == WAIT_OBJECT_0) {
        // The thread has only to let go of its share now.
        ::WaitForSingleObject(thread, INFINITE);
        outcome = pending->outcome;
        if (outcome == Lookup::found) {
            found = pending->found;
        }
    } else if (waited != WAIT_TIMEOUT) {
        outcome = Lookup::failed;
    }
    // Left to end by itself when it has not: the resolver's own retries may take long.
    ::CloseHandle(thread);
    letGo(pending);
    return outcome;
}

Handle createStreamSocket(const Address& address) noexcept {
    const SOCKET handle = ::socket(socketAddressOf(address)->sa_family, SOCK_STREAM, 0);
    if (handle == INVALID_SOCKET) {
        return invalidHandle;
    }
    // A message longer than one segment ends in a short one, which Nagle's algorithm would
    // hold back until the server has acknowledged the rest: its delayed ACK, 40 ms a mail.
    const BOOL on = TRUE;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<Handle>(handle);
}

Connection connectWithin(Handle handle, const Address& address, int limitMs) noexcept {
    u_long nonBlocking = 1;
    if (::ioctlsocket(native(handle), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        return Connection::failed;
    }
    int error = 0;
    if (::connect(native(handle), socketAddressOf(address), address.size) == SOCKET_ERROR) {
        error = ::WSAGetLastError();
    }
    if (error == WSAEWOULDBLOCK) {
        // A connection made shows as writable; one that failed shows in the exception set.
        fd_set writable;
        fd_set failedSet;
        FD_ZERO(&writable);
        FD_ZERO(&failedSet);
        FD_SET(native(handle), &writable);
        FD_SET(native(handle), &failedSet);
        timeval limit{};
        const int result = ::select(0, nullptr, &writable, &failedSet, selectLimit(limitMs, limit));
        if (result == SOCKET_ERROR) {
            return Connection::failed;
        }
        if (result == 0) {
            return Connection::timedOut;
        }
        error = 0;
        int size = sizeof error;
        if (FD_ISSET(native(handle), &failedSet) &&
            (::getsockopt(native(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                          &size) == SOCKET_ERROR ||
             error == 0)) {
            error = WSAECONNREFUSED;
        }
    }
    u_long blocking = 0;
    if (error == 0 && ::ioctlsocket(native(handle), FIONBIO, &blocking) == SOCKET_ERROR) {
        error = ::WSAGetLastError();
    }
    switch (error) {
        case 0:
            return Connection::made;
        case WSAECONNREFUSED:
            return Connection::refused;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
        case WSAEHOSTDOWN:
        case WSAEADDRNOTAVAIL:
        case WSAEACCES:
            return Connection::unreachable;
        case WSAETIMEDOUT:
            return Connection::timedOut;
        default:
            return Connection::failed;
    }
}

Readiness waitReadable(Handle handle, int limitMs) noexcept {
    return waitFor(handle, false, limitMs);
}

Readiness waitWritable(Handle handle, int limitMs) noexcept {
    return waitFor(handle, true, limitMs);
}

int receiveOnce(Handle handle, char* buffer, int size) noexcept {
    const int got = ::recv(native(handle), buffer, size, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

int receiveWithin(Handle handle, char* buffer, int size, int limitMs, int& limitSet) noexcept {
    // A Windows socket whose receive limit passed is left in an undefined state, so the wait
    // comes first, as its own call.
    limitSet = noLimitSet;
    return waitThenReceive(handle, buffer, size, limitMs);
}

int sendOnce(Handle handle, const char* buffer, int size) noexcept {
    // A blocking send of a large text would wait for the peer without limit, so the socket is
    // switched to non-blocking for the one call and back afterwards.
    u_long nonBlocking = 1;
    if (::ioctlsocket(native(handle), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        return -1;
    }
    const int sent = ::send(native(handle), buffer, size, 0);
    const int sendError = sent == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    u_long blocking = 0;
    ::ioctlsocket(native(handle), FIONBIO, &blocking);
    if (sent == SOCKET_ERROR) {
        return sendError == WSAEWOULDBLOCK ? 0 : -1;
    }
    return sent;
}

std::int64_t sendGathered(Handle handle, const Piece* pieces, std::size_t count) noexcept {
    // Windows Sockets 1.1 has no gathered send. Small pieces are copied together into one
    // send; a piece too large for the room goes as it lies, so a large body is not copied.
    constexpr std::size_t room = 16 * 1024;
    if (count == 0) {
        return 0;
    }
    if (pieces[0].size >= room) {
        const int size = static_cast<int>(std::min<std::size_t>(pieces[0].size, INT_MAX));
        return sendOnce(handle, pieces[0].data, size);
    }
    char gathered[room];
    std::size_t held = 0;
    for (std::size_t i = 0; i < count && held < room; ++i) {
        const std::size_t part = std::min(pieces[i].size, room - held);
        std::memcpy(gathered + held, pieces[i].data, part);
        held += part;
    }
    return sendOnce(handle, gathered, static_cast<int>(held));
}

bool closeHandle(Handle handle) noexcept {
    return ::closesocket(native(handle)) != SOCKET_ERROR;
}

bool hostName(char* buffer, int size) noexcept {
    return ::gethostname(buffer, size) != SOCKET_ERROR;
}

}  // namespace platform
