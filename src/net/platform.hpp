// The few operating-system calls the socket layer rests on. Each OS has one source file that
// implements them; nothing above this header knows which one was built.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace platform {

// A socket handle, wide enough for every platform's own type.
using Handle = std::uintptr_t;
inline constexpr Handle invalidHandle = ~static_cast<Handle>(0);

enum class Readiness { ready, timedOut, failed };

// How an attempt to connect ended.
enum class Connection { made, refused, unreachable, timedOut, failed };

// Starts and ends the process's use of the socket library. True on success.
bool startLibrary() noexcept;
bool cleanupLibrary() noexcept;

// Reads dotted numeric IPv4 text. False when the text is not such an address, and also
// for 255.255.255.255, whose value cannot be told apart from the failure value.
bool parseDottedAddress(const char* host, std::uint32_t& networkOrderAddress) noexcept;
// One server's socket address (IPv4 or IPv6, with its port) in the system's own form.
struct Address {
    alignas(8) unsigned char bytes[32] = {};
    int size = 0;
};
// The addresses of one name, in the order the resolver gave them (RFC 6724's, where the
// system follows it). More than fit are left out: no server needs more tries than these.
struct Addresses {
    static constexpr int most = 16;
    Address list[most];
    int count = 0;
};
// How a name lookup ended.
enum class Lookup { found, notFound, timedOut, failed };
// Reads numeric address text (IPv4 as the resolver reads it, or IPv6 without brackets) as the
// address of `port`, without any lookup. False when the text is no such address.
bool numericAddress(const char* text, std::uint16_t port, Address& address) noexcept;
// Looks a name up in both families and gives its addresses with `port`, as long as the
// system's resolver takes. notFound when it cannot be resolved.
Lookup resolveWithoutLimit(const char* host, std::uint16_t port, Addresses& found) noexcept;
// The same, waiting at most limitMs (more than 0) for the answer. A resolver that does not
// answer gives timedOut at the limit, not after the resolver's own retries of every server:
// the lookup runs on a thread of its own, which the caller no longer waits for then and
// which ends by itself. failed: the lookup could not be started.
Lookup resolveWithin(const char* host, std::uint16_t port, Addresses& found, int limitMs) noexcept;
// Either of them, as limitMs says: -1 without limit, 0 timedOut at once.
inline Lookup resolveAllAddresses(const char* host, std::uint16_t port, Addresses& found,
                                  int limitMs) noexcept {
    if (limitMs < 0) {
        return resolveWithoutLimit(host, port, found);
    }
    return limitMs == 0 ? Lookup::timedOut : resolveWithin(host, port, found, limitMs);
}
// The address without its port as numeric text ("192.0.2.1", "2001:db8::1"), NUL-terminated
// in buffer; "?" when it does not fit or cannot be written.
void addressText(const Address& address, char* buffer, int size) noexcept;

// A new blocking stream socket of the address's family, or invalidHandle.
Handle createStreamSocket(const Address& address) noexcept;
// Connects without blocking and waits at most limitMs (-1: without limit) for the connection
// to be made or refused; the socket blocks again afterwards. A server whose SYNs are dropped
// gives timedOut at the limit, not after the system's own SYN retries.
Connection connectWithin(Handle handle, const Address& address, int limitMs) noexcept;

// Waits at most limitMs (-1: without limit, 0: only looks) for the handle to be readable.
// A hang-up or pending error counts as readable, so the read that follows reports it.
Readiness waitReadable(Handle handle, int limitMs) noexcept;
// The same for writability.
Readiness waitWritable(Handle handle, int limitMs) noexcept;

// Reads once: the count read, 0 when the peer has closed, -1 on failure.
int receiveOnce(Handle handle, char* buffer, int size) noexcept;

// What receiveWithin gives when the limit passed before any byte came.
inline constexpr int receiveTimedOut = -2;
// A `limitSet` for a handle that has not waited yet.
inline constexpr int noLimitSet = INT_MIN;
// Waits at most limitMs (-1: without limit, 0: only looks) for data, then reads once: the
// count read, 0 when the peer has closed, receiveTimedOut when the limit passed, -1 when the
// wait or the read failed. `limitSet` is the caller's note, kept with the handle, of the
// limit that the handle's last wait had: where the system keeps a receive limit on the
// socket, a wait with the same limit as the last one is the read alone, one call.
int receiveWithin(Handle handle, char* buffer, int size, int limitMs, int& limitSet) noexcept;
// receiveWithin as a wait and then a read, two calls, for where the socket keeps no limit.
inline int waitThenReceive(Handle handle, char* buffer, int size, int limitMs) noexcept {
    switch (waitReadable(handle, limitMs)) {
        case Readiness::ready:
            return receiveOnce(handle, buffer, size);
        case Readiness::timedOut:
            return receiveTimedOut;
        case Readiness::failed:
            break;
    }
    return -1;
}
// Writes once without blocking: the count accepted (maybe fewer than size), -1 on failure.
// A peer that has hung up gives -1, never a signal.
int sendOnce(Handle handle, const char* buffer, int size) noexcept;

// One run of bytes of a gathered write.
struct Piece {
    const char* data;
    std::size_t size;
};
// Writes the pieces in their order as one write without blocking, so that a message made of
// several pieces leaves in as few packets as its size allows: the count of bytes accepted
// (maybe fewer than their total, and maybe only some of the pieces tried), 0 when the socket
// takes nothing now, -1 on failure. A peer that has hung up gives -1, never a signal.
std::int64_t sendGathered(Handle handle, const Piece* pieces, std::size_t count) noexcept;
// True when the handle was closed cleanly; the handle is gone either way.
bool closeHandle(Handle handle) noexcept;

// Writes the local host name, NUL-terminated, into buffer. False when it does not fit or fails.
bool hostName(char* buffer, int size) noexcept;

}  // namespace platform
