// The listening side that the scripted peer needs, one file for each OS, as in src/net.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peer_socket {

using Handle = std::uintptr_t;
inline constexpr Handle invalid = ~static_cast<Handle>(0);

inline constexpr int closedByPeer = 0;
inline constexpr int failed = -1;
inline constexpr int timedOut = -2;

// Which loopback address a listener takes: 127.0.0.1 or ::1 (that one alone, not 127.0.0.1).
enum class Loopback { ipv4, ipv6 };

// Listens on 127.0.0.1:port, or [::1]:port, (0 picks a free port, reported in boundPort) with
// room for `backlog` connections not yet accepted. invalid on failure.
Handle listenOnLoopback(int port, int& boundPort, int backlog = 8,
                        Loopback family = Loopback::ipv4);
// Accepts one connection, waiting at most limitMs. invalid when none came.
Handle acceptWithin(Handle listener, int limitMs);
// Reads what is there, waiting at most limitMs: the count, closedByPeer, failed or timedOut.
int readWithin(Handle connection, char* buffer, int size, int limitMs);
// Writes everything; false when the connection fails.
bool writeAll(Handle connection, const char* data, std::size_t size);
void closeHandle(Handle handle);

// How many handles (descriptors on POSIX) the process holds open: a test compares two counts
// to see that a failed operation left nothing open.
int openHandleCount();

// Gives the calling thread a host name of its own, and an empty one, so that the local name
// cannot be had. False where the system does not allow that; nothing has changed then.
bool blankHostName();

}  // namespace peer_socket
