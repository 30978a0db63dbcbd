#include "net/socket.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/teardown.hpp"
#include "net/host_literal.hpp"

namespace {

// Only this process's single thread touches the count.
int usersAlive = 0;

}  // namespace

// A throw here comes before the increment, and a constructor that throws gets no destructor call,
// so the count stays balanced.
SocketLibrary::SocketLibrary() {
    if (usersAlive == 0 && !platform::startLibrary()) {
        throw SocketException("Initializing library.", Failure::internal);
    }
    ++usersAlive;
}

SocketLibrary::~SocketLibrary() {
    settingAnyFailureAside([this] { release(); });
}

void SocketLibrary::release() {
    if (!holding) {
        return;
    }
    // Cleared before the clean-up can throw, so the destructor's later call does not count this
    // user down twice. With two users, the first release takes the count from 2 to 1 and leaves
    // the library running; the second reaches 0 and cleans up.
    holding = false;
    if (--usersAlive == 0 && !platform::cleanupLibrary()) {
        throw SocketException("Uninitializing library.", Failure::internal);
    }
}

int SocketLibrary::liveCount() noexcept {
    return usersAlive;
}

bool SocketLibrary::receive(Handle handle, char* buffer, int size, int limitMs) {
    return receiveAvailable(handle, buffer, size, limitMs) > 0;
}

int SocketLibrary::receiveAvailable(Handle handle, char* buffer, int size, int limitMs) {
    // A fresh note for each call, so nothing is remembered about the handle between calls. Socket
    // passes its own member instead, which lasts as long as the connection.
    int limitSet = platform::noLimitSet;
    return receiveAvailable(handle, buffer, size, limitMs, limitSet);
}

int SocketLibrary::receiveAvailable(Handle handle, char* buffer, int size, int limitMs,
                                    int& limitSet) {
    const int got = platform::receiveWithin(handle, buffer, size, limitMs, limitSet);
    // Sorted out before the tests for 0 and for negative values, which then speak of the
    // connection alone. Since 0 tells the caller that time ran out, a closed connection has to be
    // an exception.
    if (got == platform::receiveTimedOut) {
        return 0;
    }
    if (got == 0) {
        throw SocketException("Connection closed.");
    }
    if (got < 0) {
        throw SocketException("Receiving data.");
    }
    return got;
}

int SocketLibrary::send(Handle handle, const char* buffer, int size) {
    // Sent first: a socket almost always has room, and a full one says so by taking nothing.
    const int sent = platform::sendOnce(handle, buffer, size);
    if (sent < 0) {
        throw SocketException("Sending data.");
    }
    // Taking nothing is an error only when there was something to take; a send of size 0 returns
    // 0.
    if (sent == 0 && size > 0) {
        throw SocketException("Waiting for sending data.");
    }
    return sent;
}

bool SocketLibrary::waitWritable(Handle handle, int limitMs) {
    switch (platform::waitWritable(handle, limitMs)) {
        case platform::Readiness::ready:
            return true;
        case platform::Readiness::timedOut:
            return false;
        case platform::Readiness::failed:
            break;
    }
    throw SocketException("Waiting for sending data.");
}

namespace {

// The shortest connect an address gets while time is left: a first SYN that is lost is sent
// again after one second, so two seconds let a far server answer the second one.
constexpr int leastShareMs = 2000;

// "mail.example.org port 25: refused": the log's account of a connection that failed.
std::string failedServer(const char* host, std::uint16_t port, const std::string& reason) {
    return std::string(host) + " port " + std::to_string(port) + ": " + reason;
}

[[noreturn]] void raiseConnectFailure(const char* text, Failure failure, const char* host,
                                      std::uint16_t port, const std::string& reason) {
    SocketException error(text, failure);
    error.setLogDetail(failedServer(host, port, reason).c_str());
    // A server that cannot be found or reached now may be there later: a restart, a network
    // fault, a name server that is down.
    error.setLater(Later::mayPass);
    throw error;
}

const char* reasonOf(platform::Connection outcome) {
    switch (outcome) {
        case platform::Connection::refused:
            return "refused";
        case platform::Connection::unreachable:
            return "unreachable";
        case platform::Connection::timedOut:
            return "time-out";
        case platform::Connection::made:
        case platform::Connection::failed:
            break;
    }
    return "failed";
}

// The addresses of host: a bracketed IPv6 literal or numeric IPv4 as written, without a
// lookup; a name through the resolver, within limitMs. Bare IPv6 text is no host: its
// colons would make "host:port" ambiguous wherever it is written.
struct ServerAddresses {
    platform::Addresses found;
    bool literal = false;  // written as its one address
};

ServerAddresses addressesOf(const char* host, std::uint16_t port, int limitMs) {
    ServerAddresses server;
    platform::Addresses& found = server.found;
    const std::string_view ipv6 = host_literal::bracketedIpv6(host);
    if (!ipv6.empty()) {
        if (platform::numericAddress(std::string(ipv6).c_str(), port, found.list[0])) {
            found.count = 1;
            server.literal = true;
            return server;
        }
    } else if (std::string_view(host).find(':') == std::string_view::npos) {
        if (platform::numericAddress(host, port, found.list[0])) {
            found.count = 1;
            server.literal = true;
            return server;
        }
        switch (platform::resolveAllAddresses(host, port, found, limitMs)) {
            case platform::Lookup::found:
                return server;
            case platform::Lookup::timedOut:
                raiseConnectFailure("Getting server address.", Failure::gatewayTimeout, host, port,
                                    "lookup time-out");
            case platform::Lookup::notFound:
            case platform::Lookup::failed:
                break;
        }
    }
    raiseConnectFailure("Getting server address.", Failure::badGateway, host, port, "no such host");
}

std::string textOf(const platform::Address& address) {
    char text[64];
    platform::addressText(address, text, sizeof text);
    return text;
}

}  // namespace

int SocketLibrary::connectShareMs(int leftMs, int remaining) noexcept {
    if (leftMs < 0 || remaining <= 1) {
        return leftMs;
    }
    return std::min(leftMs, std::max(leftMs / remaining, leastShareMs));
}

SocketLibrary::Handle SocketLibrary::connect(int port, const char* host, int limitMs) {
    const auto tcpPort = static_cast<std::uint16_t>(port & 0xFFFF);
    // The lookup and the connects share the one limit.
    const Deadline whole =
        limitMs < 0 ? Deadline() : Deadline::in(std::chrono::milliseconds(limitMs));
    const ServerAddresses server = addressesOf(host, tcpPort, limitMs);
    const platform::Addresses& found = server.found;
    std::string reasons;
    const char* text = "Connecting to just created socket.";
    Failure failure = Failure::badGateway;
    int sockets = 0;
    for (int i = 0; i < found.count; ++i) {
        const platform::Address& address = found.list[i];
        if (!reasons.empty()) {
            reasons += ", ";
        }
        // A literal is its own one address; a name's account names each address it had.
        if (!server.literal) {
            reasons += textOf(address) + " ";
        }
        if (i > 0 && whole.passed()) {
            reasons += "not tried";
            continue;
        }
        const Handle handle = platform::createStreamSocket(address);
        if (handle == platform::invalidHandle) {
            reasons += "no socket";
            continue;
        }
        ++sockets;
        const platform::Connection outcome = platform::connectWithin(
            handle, address, connectShareMs(whole.limitOf(-1), found.count - i));
        if (outcome == platform::Connection::made) {
            return handle;
        }
        platform::closeHandle(handle);
        reasons += reasonOf(outcome);
        failure = outcome == platform::Connection::timedOut ? Failure::gatewayTimeout
                                                            : Failure::badGateway;
    }
    if (sockets == 0) {
        // No address had a socket to try: this host's fault, not the server's.
        text = "Creating socket.";
        failure = Failure::internal;
    }
    raiseConnectFailure(text, failure, host, tcpPort, reasons);
}

void SocketLibrary::close(Handle handle) {
    if (!platform::closeHandle(handle)) {
        throw SocketException("Closing connection.", Failure::internal);
    }
}

bool SocketLibrary::getHostName(char* buffer, int size) noexcept {
    return platform::hostName(buffer, size);
}

// The base class is constructed first, so the library is running when connect() is called. If
// connect() throws, ~Socket does not run, but the base destructor still gives up this user's hold.
Socket::Socket(const char* host, int port, int connectLimitMs)
    : handle(connect(port, host, connectLimitMs)) {}

Socket::~Socket() {
    settingAnyFailureAside([this] { disconnect(); });
}

void Socket::disconnect() {
    if (!connected) {
        return;
    }
    // Cleared before anything can throw, so the destructor does not close the handle again; by
    // then the system may have given the same value to another socket.
    connected = false;
    if (tls) {
        // The goodbye is a courtesy, whatever stops it: the connection closes either way.
        settingAnyFailureAside([this] {
            // close() queues the goodbye behind any ciphertext still waiting, and one pass without
            // waiting offers it all to the socket. What is not taken is dropped with the engine.
            tls->close();
            sendPendingNow();
        });
        tls.reset();
    }
    thenAlways([this] { close(handle); }, [this] { release(); });
}

namespace {

using Clock = std::chrono::steady_clock;

// The most plaintext encrypted at once: one TLS record.
constexpr int plaintextPiece = 16 * 1024;

// What is left of the time until deadline, for one wait; 0 when it has passed.
int millisecondsLeft(Clock::time_point deadline) {
    return Deadline(deadline).millisecondsLeft();
}

}  // namespace

int Socket::receiveAvailable(char* buffer, int size, int limitMs) {
    if (!tls) {
        return SocketLibrary::receiveAvailable(handle, buffer, size, limitMs, receiveLimitSet);
    }
    // Fixed once, before the loop, so a record that arrives in many small parts cannot stretch the
    // caller's limit. A negative limit becomes the farthest time point, which
    // receiveCiphertextBy() turns back into a wait without limit.
    const Clock::time_point deadline =
        limitMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // What TLS has to say (the end of a command, an answer of its own) goes out first.
        if (!sendPendingBy(deadline)) {
            return 0;
        }
        // The engine is asked before the socket, because it may already hold plaintext from bytes
        // received earlier. Waiting for the socket first could stall with data at hand.
        const int got = tls->read(buffer, size);
        if (got > 0) {
            return got;
        }
        if (got == tls::Engine::closed) {
            throw SocketException("Connection closed.");
        }
        if (got == tls::Engine::failed) {
            throw SocketException("Receiving data.");
        }
        // Reading can itself produce an answer for the server. It has to leave before the wait
        // below, or both sides could wait for each other.
        if (!tls->outgoing().empty()) {
            continue;
        }
        if (!receiveCiphertextBy(deadline)) {
            return 0;
        }
    }
}

int Socket::send(const char* buffer, int size) {
    if (!tls) {
        return SocketLibrary::send(handle, buffer, size);
    }
    // Nothing more is taken while earlier bytes still wait, so the caller's waits for a
    // writable socket keep their meaning.
    if (!sendPendingNow()) {
        return 0;
    }
    // With 40000 bytes offered, 16384 are taken and returned; the caller comes back with the rest.
    const int piece = std::min(size, plaintextPiece);
    if (!tls->write(buffer, piece)) {
        throw SocketException("Sending data.");
    }
    // Whatever the socket refuses stays in outgoing() for a later call. The piece still counts as
    // sent, and offering it again would encrypt it twice.
    sendPendingNow();
    return piece;
}

std::size_t Socket::sendSome(const platform::Piece* pieces, std::size_t count) {
    if (tls) {
        return sendSomeThroughTLS(pieces, count);
    }
    const std::int64_t sent = platform::sendGathered(handle, pieces, count);
    if (sent < 0) {
        throw SocketException("Sending data.");
    }
    return static_cast<std::size_t>(sent);
}

std::size_t Socket::sendSomeThroughTLS(const platform::Piece* pieces, std::size_t count) {
    if (!sendPendingNow()) {
        return 0;
    }
    // The pieces' start, gathered into one record: small pieces would each make one.
    char record[plaintextPiece];
    std::size_t held = 0;
    // Two pieces of 10000 bytes give 10000 and then 6384, filling the record. The caller gets
    // 16384 and must resume 6384 bytes into the second piece.
    for (std::size_t i = 0; i < count && held < sizeof record; ++i) {
        const std::size_t part = std::min(pieces[i].size, sizeof record - held);
        std::copy_n(pieces[i].data, part, record + held);
        held += part;
    }
    // No pieces, or only empty ones: there is nothing to encrypt.
    if (held == 0) {
        return 0;
    }
    if (!tls->write(record, static_cast<int>(held))) {
        throw SocketException("Sending data.");
    }
    sendPendingNow();
    return held;
}

bool Socket::waitWritable(int limitMs) {
    // With no ciphertext waiting, the next send is taken into the engine even if the socket is
    // full, so there is nothing to wait for.
    if (tls && tls->outgoing().empty()) {
        return true;
    }
    return SocketLibrary::waitWritable(handle, limitMs);
}

bool Socket::startTLS(const char* host, const char* caFile, int limitMs, Deadline whole) {
    return handshakeTLS(host, caFile, limitMs, whole);
}

bool Socket::startTLSBy(const char* host, const char* caFile, Moment deadline) {
    return handshakeTLS(host, caFile, -1, Deadline(deadline));
}

bool Socket::handshakeTLS(const char* host, const char* caFile, int limitMs, Deadline whole) {
    // Each wait for the server counts as one reply, with the whole limit, and none goes past
    // the deadline of the whole handshake.
    const auto deadlineOfWait = [limitMs, whole] {
        return limitMs < 0 ? whole.at()
                           : Deadline::in(std::chrono::milliseconds(limitMs)).earlier(whole).at();
    };
    certificateRefused = false;
    // A bracketed IPv6 literal is checked as the address inside the brackets.
    const std::string_view ipv6 = host_literal::bracketedIpv6(host);
    const std::string checkedName = ipv6.empty() ? std::string(host) : std::string(ipv6);
    std::unique_ptr<tls::Engine> engine =
        tls::Engine::create(checkedName.c_str(), caFile, tlsReason);
    if (!engine) {
        throw SocketException("Starting TLS.");
    }
    tls = std::move(engine);
    try {
        for (;;) {
            const tls::Progress progress = tls->handshake();
            if (!sendPendingBy(deadlineOfWait())) {
                tls.reset();
                return false;
            }
            if (progress == tls::Progress::done) {
                return true;
            }
            if (progress == tls::Progress::failed) {
                tlsReason = tls->reason();
                certificateRefused = tls->certificateRefused();
                throw SocketException("Starting TLS.");
            }
            if (!receiveCiphertextBy(deadlineOfWait())) {
                tls.reset();
                return false;
            }
        }
    } catch (const SocketException& error) {
        if (tlsReason.empty()) {
            tlsReason = error.getMessage() != nullptr ? error.getMessage() : "";
        }
        tls.reset();
        throw SocketException("Starting TLS.");
    }
}

bool Socket::sendPendingNow() {
    std::string& pending = tls->outgoing();
    while (!pending.empty()) {
        // The size parameter is an int, so a larger backlog goes out in several rounds.
        const int size = static_cast<int>(std::min<std::size_t>(pending.size(), INT_MAX));
        const int sent = platform::sendOnce(handle, pending.data(), size);
        if (sent < 0) {
            throw SocketException("Sending data.");
        }
        if (sent == 0) {
            return false;
        }
        // Exactly the accepted bytes go: if 20000 of 50000 are taken, the other 30000 stay in
        // order for the next round.
        pending.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

bool Socket::sendPendingBy(Moment deadline) {
    while (!sendPendingNow()) {
        if (!SocketLibrary::waitWritable(handle, millisecondsLeft(deadline))) {
            return false;
        }
    }
    return true;
}

bool Socket::receiveCiphertextBy(Moment deadline) {
    char chunk[plaintextPiece];
    const int got = SocketLibrary::receiveAvailable(
        handle, chunk, sizeof chunk,
        deadline == Clock::time_point::max() ? -1 : millisecondsLeft(deadline), receiveLimitSet);
    if (got == 0) {
        return false;
    }
    tls->received(chunk, static_cast<std::size_t>(got));
    return true;
}
