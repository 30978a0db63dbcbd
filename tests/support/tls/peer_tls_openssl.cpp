/*
 * Puts an OpenSSL server session over an accepted socket, so that the peer's script reads and
 * writes plaintext. accept() builds the object, and start() loads the certificate and key and runs
 * the handshake. The object is handed out only after that succeeds, so reads and writes can count
 * on a live session. The descriptor is not closed here: it stays the caller's.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>

#include "support/scripted_peer.hpp"
#include "support/tls/peer_tls.hpp"

namespace peer_tls {

namespace {

class OpenSSLServer final : public Server {
public:
    ~OpenSSLServer() override {
        // start() can give up before either of these is made.
        if (session != nullptr) {
            SSL_free(session);
        }
        if (context != nullptr) {
            SSL_CTX_free(context);
        }
    }

    bool start(int fd, const std::string& certificateFile, const std::string& keyFile) {
        this->fd = fd;
        // The socket blocks; a client that goes quiet mid-record must not hold the peer forever.
        timeval patience{ScriptedPeer::patienceMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        context = SSL_CTX_new(TLS_server_method());
        if (context == nullptr ||
            SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            return false;
        }
        session = SSL_new(context);
        if (session == nullptr || SSL_set_fd(session, fd) != 1) {
            return false;
        }
        return SSL_accept(session) == 1;
    }

    int readWithin(char* buffer, int size, int limitMs) override {
        // Bytes already decrypted wait inside OpenSSL, where poll cannot see them. If a 100-byte
        // record is read with size 40, 60 bytes stay pending, and polling a quiet socket would
        // report a timeout.
        if (SSL_pending(session) == 0) {
            pollfd entry{fd, POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&entry, 1, limitMs);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                return peer_socket::timedOut;
            }
        }
        // Readable may mean only part of a record, so this can outlast limitMs; the receive
        // timeout set in start(), 20000 / 1000 = 20 s, bounds each wait for more.
        const int got = SSL_read(session, buffer, size);
        if (got > 0) {
            return got;
        }
        // Only a TLS close notice counts as closed; a connection dropped without one is a failure.
        return SSL_get_error(session, got) == SSL_ERROR_ZERO_RETURN ? peer_socket::closedByPeer
                                                                    : peer_socket::failed;
    }

    bool writeAll(const char* data, std::size_t size) override {
        while (size > 0) {
            const int sent = SSL_write(session, data, static_cast<int>(size));
            if (sent <= 0) {
                return false;
            }
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

private:
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* session = nullptr;
};

}  // namespace

std::unique_ptr<Server> Server::accept(peer_socket::Handle connection,
                                       const std::string& certificateFile,
                                       const std::string& keyFile) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has gone must not
    // end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    auto server = std::make_unique<OpenSSLServer>();
    const bool started = server->start(static_cast<int>(connection), certificateFile, keyFile);
    // Errors left in this thread's queue would mislead a later SSL_get_error.
    ERR_clear_error();
    if (!started) {
        return nullptr;
    }
    return server;
}

}  // namespace peer_tls
