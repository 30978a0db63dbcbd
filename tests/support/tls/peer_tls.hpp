// The server side of TLS for the scripted peer, and the certificates it shows: the tests of the
// relay dialogue speak TLS to the session as a provider's server would.
#pragma once

#include <memory>
#include <string>

#include "support/peer_socket.hpp"

namespace peer_tls {

// The server side of one TLS session over an accepted connection.
class Server {
public:
    // Runs the handshake with the PEM certificate chain and key files. Null when it fails,
    // as it does when the client refuses the certificate.
    static std::unique_ptr<Server> accept(peer_socket::Handle connection,
                                          const std::string& certificateFile,
                                          const std::string& keyFile);
    virtual ~Server() = default;
    // As peer_socket::readWithin, on the plaintext.
    virtual int readWithin(char* buffer, int size, int limitMs) = 0;
    // As peer_socket::writeAll, on the plaintext.
    virtual bool writeAll(const char* data, std::size_t size) = 0;
};

// Certificates made once per test process with the openssl command, in a folder of their own
// that is removed at exit. Raises std::runtime_error when openssl fails.
struct Certificates {
    std::string authority;  // the test CA's certificate: what FORMLETTER_RELAY_CA names
    std::string localhost;  // for localhost, 127.0.0.1 and ::1, signed by the test CA
    std::string localhostKey;
    std::string otherName;  // for other.example, signed by the test CA
    std::string otherNameKey;
    std::string stranger;  // for localhost, signed by a CA that nobody trusts
    std::string strangerKey;
};
const Certificates& certificates();

}  // namespace peer_tls
