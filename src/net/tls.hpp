// The client side of one TLS session, as bytes in and bytes out: the engine never touches the
// connection itself, so every wait on it stays with the socket and its limits. Each TLS library
// has one source file that implements this; CMake picks which one is built.
#pragma once

#include <memory>
#include <string>

namespace tls {

// Whether this build can speak TLS at all.
bool available() noexcept;

// False when this TLS library can be had and finds no certificate it can trust in the PEM
// file caFile (the file is missing, unreadable, empty or garbage). True otherwise: a library
// that cannot be had is reported by the TLS step that needs it.
bool readsCertificates(const char* caFile) noexcept;

enum class Progress { done, needsInput, failed };

class Engine {
public:
    // What read() gives besides a count of plaintext bytes.
    static constexpr int needsInput = 0;
    static constexpr int closed = -1;
    static constexpr int failed = -2;

    // A session that will trust the PEM certificates of caFile, or the system's store when
    // caFile is null, and accept only a certificate for `host` (a name, a dotted IPv4
    // address, or IPv6 address text without brackets). A name also goes out as SNI; an
    // address does not, and the certificate must hold it as an IP address. TLS 1.2 is the
    // lowest version offered. Null when the library cannot be had or set up; `reason` then
    // says why, shortly.
    static std::unique_ptr<Engine> create(const char* host, const char* caFile,
                                          std::string& reason);
    virtual ~Engine() = default;

    // Moves the handshake on as far as the bytes received allow. After `failed`, reason()
    // says why: the library's short text, or the certificate check's.
    virtual Progress handshake() = 0;
    // Bytes that came from the server.
    virtual void received(const char* data, std::size_t size) = 0;
    // Plaintext into buffer: the count, needsInput, closed (the server ended TLS) or failed.
    virtual int read(char* buffer, int size) = 0;
    // Encrypts all of data for sending. False when the session has failed.
    virtual bool write(const char* data, int size) = 0;
    // Says goodbye at the TLS level (close_notify); the bytes wait in outgoing().
    virtual void close() noexcept = 0;
    // The bytes to send to the server, in order. The caller erases what it sent.
    virtual std::string& outgoing() noexcept = 0;
    virtual const std::string& reason() const noexcept = 0;
    // Whether the handshake failed on the certificate check: the chain is not trusted or the
    // certificate is not for the host.
    virtual bool certificateRefused() const noexcept = 0;
};

}  // namespace tls
