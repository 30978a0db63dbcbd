// The network transport: the process-wide socket library, held for as long as any user is
// alive, and one connected TCP stream socket. Every failure raises SocketException: a fault
// of the library, of creating or of closing a socket reports an internal failure, the rest
// (resolving, connecting, waiting, sending, receiving) a bad gateway.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/deadline.hpp"
#include "net/platform.hpp"
#include "net/tls.hpp"

// One user of the socket library. The library starts when the first user is constructed and
// is cleaned up when the last one is released. Also holds the primitive socket operations.
class SocketLibrary {
public:
    using Handle = platform::Handle;

    // Starts the library when no user is alive. Raises "Initializing library." and leaves the
    // count unchanged when it cannot start.
    SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    // Releases the library if release() has not; a failure of the clean-up is put aside.
    virtual ~SocketLibrary();

    // Ends this user's hold, cleaning the library up when it was the last.
    // Raises "Uninitializing library." when that clean-up fails. Later calls do nothing.
    void release();

    // How many users are alive and not released.
    static int liveCount() noexcept;

    // Waits at most limitMs (-1: no limit, 0: only looks) for data, then reads once into buffer.
    // Returns false, buffer untouched, when the limit passes. Only the bytes read are written.
    // Raises "Connection closed." or "Receiving data." (the wait or the read failed).
    bool receive(Handle handle, char* buffer, int size, int limitMs);
    // The same wait and read, telling how many bytes arrived: 0 when the limit passed.
    int receiveAvailable(Handle handle, char* buffer, int size, int limitMs);
    // The same, with the note of the handle's last limit (platform::receiveWithin).
    int receiveAvailable(Handle handle, char* buffer, int size, int limitMs, int& limitSet);
    // Writes once, without waiting: the count accepted, which may be fewer than size.
    // Raises "Waiting for sending data." at once when the socket cannot take data now,
    // and "Sending data." when the write fails.
    int send(Handle handle, const char* buffer, int size);
    // Waits at most limitMs for the socket to take data. False when the limit passes.
    // Raises "Waiting for sending data." when the wait fails.
    bool waitWritable(Handle handle, int limitMs);
    // Connects to host on the low 16 bits of port: numeric IPv4, an IPv6 literal in brackets
    // ("[2001:db8::1]"), or a name, looked up in both families. A name's addresses are tried
    // one after the other in the resolver's order until one takes the connection. limitMs
    // (-1: the system's own limits) bounds the lookup and all connects together; each address
    // gets at most connectShareMs of what is left, so that one silent address cannot use it
    // all. Raises "Getting server address." (no such host, bare IPv6 text without brackets,
    // or Failure::gatewayTimeout when the lookup passed the limit), "Creating socket."
    // (Failure::internal, no address had a socket) or "Connecting to just created socket."
    // (each address refused, was unreachable or passed its share: Failure::gatewayTimeout
    // when the last one tried timed out); a socket that failed to connect is closed. The log
    // detail names the host, the port and each address with its reason, as in
    // "mail.example.org port 25: 192.0.2.1 refused, 2001:db8::1 time-out"; a literal's is
    // "192.0.2.1 port 25: refused" ("no such host", "lookup time-out", "unreachable",
    // "time-out", "no socket", "not tried" once the limit had passed).
    Handle connect(int port, const char* host, int limitMs = -1);
    // The limit of one connect while `remaining` addresses (this one among them) are left to
    // try and leftMs of the limit is left: an equal share of it, but at least 2 seconds, and
    // never more than is left. The last address gets all that is left; -1 (no limit) stays -1.
    static int connectShareMs(int leftMs, int remaining) noexcept;
    // Raises "Closing connection." when the close fails; the handle is gone either way.
    void close(Handle handle);
    // Writes the local host name; false (and nothing raised) when it fails or does not fit.
    bool getHostName(char* buffer, int size) noexcept;

private:
    bool holding = true;
};

// One connected TCP stream, owned from construction until disconnect() or destruction. Once
// startTLS() has succeeded, receive, send and waitWritable go through TLS with the same
// promises as before.
class Socket : public SocketLibrary {
public:
    // Connects within connectLimitMs (-1: the system's own limit). Raises what the library
    // start and connect raise; nothing is left held then.
    Socket(const char* host, int port, int connectLimitMs = -1);
    // Disconnects if disconnect() has not; failures are put aside.
    ~Socket() override;

    using SocketLibrary::receive;
    using SocketLibrary::receiveAvailable;
    using SocketLibrary::send;
    using SocketLibrary::waitWritable;
    bool receive(char* buffer, int size, int limitMs) {
        return receiveAvailable(buffer, size, limitMs) > 0;
    }
    int receiveAvailable(char* buffer, int size, int limitMs);
    int send(const char* buffer, int size);
    // Writes as much of the pieces, in their order, as the connection takes now, without
    // waiting: the count of bytes accepted, 0 when it takes none now. Through TLS, at most one
    // record of the pieces goes at a time, and nothing while earlier bytes still wait.
    // Raises "Sending data." when the write fails.
    std::size_t sendSome(const platform::Piece* pieces, std::size_t count);
    bool waitWritable(int limitMs);

    // Runs the TLS handshake for `host` (a bracketed IPv6 literal stands for its address),
    // its certificate checked against caFile's PEM certificates, or the system's store when
    // null, each wait in it at most limitMs and none past `whole`. False when a wait passed its
    // limit. Raises SocketException "Starting TLS." when the library, the handshake, the
    // certificate or its name fails, or the connection does; tlsFailure() then gives the
    // short reason.
    bool startTLS(const char* host, const char* caFile, int limitMs, Deadline whole = {});
    // The same, the whole handshake bounded by one deadline.
    using Moment = std::chrono::steady_clock::time_point;
    bool startTLSBy(const char* host, const char* caFile, Moment deadline);
    bool usesTLS() const noexcept { return tls != nullptr; }
    const std::string& tlsFailure() const noexcept { return tlsReason; }
    // Whether the last failed handshake failed on the server's certificate (not trusted, or
    // not for the host), which a later try would meet again.
    bool tlsRefusedCertificate() const noexcept { return certificateRefused; }

    // Closes the connection (after a TLS goodbye, sent only if the socket takes it at once),
    // then releases the library, even when the close failed.
    // Raises "Closing connection." (after the release) or "Uninitializing library.".
    // Later calls do nothing.
    void disconnect();
    bool isConnected() const noexcept { return connected; }

private:
    bool handshakeTLS(const char* host, const char* caFile, int limitMs, Deadline whole);
    // sendSome through TLS. Never inlined: its record buffer would make every plain send's
    // frame 16 KiB deep, and the stack pages below it cost a fresh process a fault each.
    [[gnu::noinline]] std::size_t sendSomeThroughTLS(const platform::Piece* pieces,
                                                     std::size_t count);

    // Sends what TLS has waiting, as far as the socket takes it now. True when all went.
    bool sendPendingNow();
    // Sends what TLS has waiting, waiting for the socket until `deadline`. False when it passed.
    bool sendPendingBy(Moment deadline);
    // Waits for the server's bytes until `deadline` and gives them to TLS. False when it passed.
    bool receiveCiphertextBy(Moment deadline);

    Handle handle;
    int receiveLimitSet = platform::noLimitSet;
    bool connected = true;
    std::unique_ptr<tls::Engine> tls;
    std::string tlsReason;
    bool certificateRefused = false;
};
