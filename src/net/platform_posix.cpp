// POSIX sockets. There is no library to start, and waits use poll, so no descriptor
// number is too large to wait on. A bounded name lookup runs on a thread of its own.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/platform.hpp"

namespace platform {

namespace {

int descriptor(Handle handle) {
    return static_cast<int>(handle);
}

// Makes the call again for as long as it fails with EINTR: a signal that arrives while it
// blocks is no failure of the call's own. Gives the first other result.
template <typename Call>
auto retryingOnInterrupt(Call call) noexcept {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

Readiness waitFor(Handle handle, short events, int limitMs) {
    pollfd entry{};
    entry.fd = descriptor(handle);
    entry.events = events;
    const int result = retryingOnInterrupt(
        [&entry, limitMs] { return ::poll(&entry, 1, limitMs < 0 ? -1 : limitMs); });
    if (result < 0 || (entry.revents & POLLNVAL) != 0) {
        return Readiness::failed;
    }
    return result == 0 ? Readiness::timedOut : Readiness::ready;
}

}  // namespace

bool startLibrary() noexcept {
    return true;
}

bool cleanupLibrary() noexcept {
    return true;
}

bool parseDottedAddress(const char* host, std::uint32_t& networkOrderAddress) noexcept {
    const in_addr_t address = ::inet_addr(host);
    if (address == INADDR_NONE) {
        return false;
    }
    networkOrderAddress = address;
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
    const std::string service = std::to_string(port);
    addrinfo* first = nullptr;
    if (::getaddrinfo(host, service.c_str(), &hints, &first) != 0 || first == nullptr) {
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
    try {
        Addresses found;
        if (addressesOf(text, port, AI_NUMERICHOST, found) != Lookup::found) {
            return false;
        }
        address = found.list[0];
        return true;
    } catch (...) {
        return false;
    }
}

Lookup resolveWithoutLimit(const char* host, std::uint16_t port, Addresses& found) noexcept {
    try {
        // No AI_ADDRCONFIG: it counts no loopback address, so a host whose server listens on
        // ::1 alone would find nothing. An address of a family the host lacks fails at once,
        // and the resolver's order puts such addresses last.
        return addressesOf(host, port, 0, found);
    } catch (...) {
        return Lookup::failed;
    }
}

void addressText(const Address& address, char* buffer, int size) noexcept {
    if (size <= 0) {
        return;
    }
    const int written =
        ::getnameinfo(socketAddressOf(address), static_cast<socklen_t>(address.size), buffer,
                      static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST);
    if (written != 0) {
        std::strncpy(buffer, size > 1 ? "?" : "", static_cast<std::size_t>(size));
        buffer[size - 1] = '\0';
    }
}

namespace {

// What a lookup on its own thread shares with the caller, who may stop waiting for it: the
// last of the two to let go frees it.
struct PendingLookup {
    std::mutex guard;
    std::condition_variable finished;
    bool done = false;
    Lookup outcome = Lookup::failed;
    Addresses found;
    std::string host;
    std::uint16_t port = 0;
};

}  // namespace

Lookup resolveWithin(const char* host, std::uint16_t port, Addresses& found, int limitMs) noexcept {
    // getaddrinfo takes no limit, and glibc's getaddrinfo_a is glibc's alone: a thread of
    // our own bounds it on every POSIX system.
    std::shared_ptr<PendingLookup> pending;
    std::thread lookup;
    try {
        pending = std::make_shared<PendingLookup>();
        pending->host = host;
        pending->port = port;
        lookup = std::thread([pending] {
            Addresses addresses;
            const Lookup outcome =
                resolveWithoutLimit(pending->host.c_str(), pending->port, addresses);
            const std::lock_guard<std::mutex> hold(pending->guard);
            pending->done = true;
            pending->outcome = outcome;
            pending->found = addresses;
            pending->finished.notify_one();
        });
    } catch (...) {
        return Lookup::failed;
    }
    bool done = false;
    try {
        std::unique_lock<std::mutex> hold(pending->guard);
        done = pending->finished.wait_for(hold, std::chrono::milliseconds(limitMs),
                                          [&pending] { return pending->done; });
    } catch (...) {
        lookup.detach();
        return Lookup::failed;
    }
    if (!done) {
        // Left to end by itself: the resolver's own retries may take many seconds more.
        lookup.detach();
        return Lookup::timedOut;
    }
    // The thread has only to let go of its share now: joined, it leaves nothing behind, not
    // even for a leak checker at exit.
    lookup.join();
    if (pending->outcome == Lookup::found) {
        found = pending->found;
    }
    return pending->outcome;
}

Handle createStreamSocket(const Address& address) noexcept {
    const int fd = ::socket(socketAddressOf(address)->sa_family, SOCK_STREAM, 0);
    if (fd < 0) {
        return invalidHandle;
    }
    // A message longer than one segment ends in a short one, which Nagle's algorithm would
    // hold back until the server has acknowledged the rest: its delayed ACK, 40 ms a mail.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return static_cast<Handle>(fd);
}

namespace {

// A socket's time limit of `limitMs`; 0 (none) for a negative one.
timeval socketLimitOf(int limitMs) {
    timeval limit{};
    if (limitMs > 0) {
        limit.tv_sec = limitMs / 1000;
        limit.tv_usec = static_cast<suseconds_t>(limitMs % 1000) * 1000;
    }
    return limit;
}

Connection outcomeOf(int error) {
    switch (error) {
        case 0:
            return Connection::made;
        case ECONNREFUSED:
            return Connection::refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case EADDRNOTAVAIL:
        case EACCES:
            return Connection::unreachable;
        case ETIMEDOUT:
            return Connection::timedOut;
        default:
            return Connection::failed;
    }
}

// Waits for a connect that goes on in the background, and tells how it ended.
Connection finishedConnect(Handle handle, int limitMs) {
    switch (waitFor(handle, POLLOUT, limitMs)) {
        case Readiness::timedOut:
            return Connection::timedOut;
        case Readiness::failed:
            return Connection::failed;
        case Readiness::ready:
            break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(descriptor(handle), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
    }
    return outcomeOf(error);
}

// A connect that a signal interrupts, or that is tried again after one, goes on in the
// background, as EINPROGRESS says of a socket that does not block.
bool goesOnInBackground(int error) {
    return error == EINPROGRESS || error == EINTR || error == EALREADY;
}

}  // namespace

Connection connectWithin(Handle handle, const Address& address, int limitMs) noexcept {
    const int fd = descriptor(handle);
    const sockaddr* target = socketAddressOf(address);
    const auto targetSize = static_cast<socklen_t>(address.size);
#if defined(__linux__)
    // Linux bounds a blocking connect by the socket's send limit and says EINPROGRESS when it
    // passed (socket(7)): two calls, where the socket that does not block takes six. The
    // limit stays on the socket, where it binds nothing: every send is made without blocking.
    const timeval limit = socketLimitOf(limitMs);
    if (limitMs > 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0) {
        if (::connect(fd, target, targetSize) == 0) {
            return Connection::made;
        }
        const int error = errno;
        if (error == EINPROGRESS) {
            return Connection::timedOut;
        }
        return goesOnInBackground(error) ? finishedConnect(handle, limitMs) : outcomeOf(error);
    }
#endif
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return Connection::failed;
    }
    int error = 0;
    Connection outcome = Connection::made;
    if (::connect(fd, target, targetSize) != 0) {
        error = errno;
        outcome = goesOnInBackground(error) ? finishedConnect(handle, limitMs) : outcomeOf(error);
    }
    if (outcome == Connection::made && ::fcntl(fd, F_SETFL, flags) < 0) {
        return Connection::failed;
    }
    return outcome;
}

Readiness waitReadable(Handle handle, int limitMs) noexcept {
    return waitFor(handle, POLLIN, limitMs);
}

Readiness waitWritable(Handle handle, int limitMs) noexcept {
    return waitFor(handle, POLLOUT, limitMs);
}

int receiveOnce(Handle handle, char* buffer, int size) noexcept {
    const ssize_t got = retryingOnInterrupt([handle, buffer, size] {
        return ::recv(descriptor(handle), buffer, static_cast<std::size_t>(size), 0);
    });
    return got < 0 ? -1 : static_cast<int>(got);
}

int receiveWithin(Handle handle, char* buffer, int size, int limitMs, int& limitSet) noexcept {
    // The read itself waits, bounded by SO_RCVTIMEO on the blocking socket, instead of a poll
    // before it: one call for each reply of the server rather than two.
    if (limitMs != 0 && limitMs != limitSet) {
        const timeval limit = socketLimitOf(limitMs);
        if (::setsockopt(descriptor(handle), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
            limitSet = noLimitSet;
            return waitThenReceive(handle, buffer, size, limitMs);
        }
        limitSet = limitMs;
    }
    const int flags = limitMs == 0 ? MSG_DONTWAIT : 0;
    const ssize_t got = retryingOnInterrupt([handle, buffer, size, flags] {
        return ::recv(descriptor(handle), buffer, static_cast<std::size_t>(size), flags);
    });
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return receiveTimedOut;
    }
    return got < 0 ? -1 : static_cast<int>(got);
}

int sendOnce(Handle handle, const char* buffer, int size) noexcept {
    const ssize_t sent = retryingOnInterrupt([handle, buffer, size] {
        return ::send(descriptor(handle), buffer, static_cast<std::size_t>(size),
                      MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return sent < 0 ? -1 : static_cast<int>(sent);
}

std::int64_t sendGathered(Handle handle, const Piece* pieces, std::size_t count) noexcept {
    // sendmsg, unlike writev, takes MSG_NOSIGNAL. A message is a handful of pieces; more
    // than fit here go in the next call.
    constexpr std::size_t mostPieces = 16;
    iovec runs[mostPieces];
    const std::size_t used = std::min(count, mostPieces);
    for (std::size_t i = 0; i < used; ++i) {
        runs[i].iov_base = const_cast<char*>(pieces[i].data);
        runs[i].iov_len = pieces[i].size;
    }
    msghdr message{};
    message.msg_iov = runs;
    message.msg_iovlen = used;
    const ssize_t sent = retryingOnInterrupt([handle, &message] {
        return ::sendmsg(descriptor(handle), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return sent < 0 ? -1 : static_cast<std::int64_t>(sent);
}

bool closeHandle(Handle handle) noexcept {
    return ::close(descriptor(handle)) == 0;
}

bool hostName(char* buffer, int size) noexcept {
    if (size <= 0 || ::gethostname(buffer, static_cast<std::size_t>(size)) != 0) {
        return false;
    }
    // POSIX allows a silently cut name without its NUL; that is a name that did not fit.
    return std::memchr(buffer, '\0', static_cast<std::size_t>(size)) != nullptr;
}

}  // namespace platform
