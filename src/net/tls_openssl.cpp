// TLS through OpenSSL's libssl, over two memory buffers. The library is loaded with dlopen the
// first time a relay asks for TLS, so that a request without TLS pays nothing for it; each
// function is declared through decltype of OpenSSL's own declaration, so the compiler checks
// every call. A wholly static build links the library in instead (TLS_LINKED_IN).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#ifndef TLS_LINKED_IN
#include <dlfcn.h>
#endif

#include <arpa/inet.h>

#include <algorithm>

#include "net/tls.hpp"

namespace tls {

namespace {

// The functions used, each declared as OpenSSL declares it.
#define TLS_FUNCTIONS(use)                                                                \
    use(TLS_client_method) use(SSL_CTX_new) use(SSL_CTX_free) use(SSL_CTX_ctrl)           \
        use(SSL_CTX_set_verify) use(SSL_CTX_set_default_verify_paths)                     \
            use(SSL_CTX_load_verify_locations) use(SSL_new) use(SSL_free) use(SSL_ctrl)   \
                use(SSL_set1_host) use(SSL_get0_param) use(X509_VERIFY_PARAM_set1_ip_asc) \
                    use(SSL_set_bio) use(SSL_set_connect_state) use(SSL_do_handshake)     \
                        use(SSL_read) use(SSL_write) use(SSL_get_error) use(SSL_shutdown) \
                            use(SSL_get_verify_result) use(X509_verify_cert_error_string) \
                                use(BIO_new) use(BIO_s_mem) use(BIO_read) use(BIO_write)  \
                                    use(BIO_ctrl) use(ERR_get_error) use(ERR_clear_error) \
                                        use(ERR_reason_error_string)

// One pointer for each name in TLS_FUNCTIONS, so the engine calls OpenSSL the same way whether it
// was linked in or loaded. The pointers are null until library() fills them, and an engine calls
// them unchecked, so it must be given a complete table.
struct Library {
#define TLS_DECLARE(name) decltype(&::name) name = nullptr;
    TLS_FUNCTIONS(TLS_DECLARE)
#undef TLS_DECLARE
};

#ifdef TLS_LINKED_IN

// The linked-in table cannot fail, so the result is never null and the reason parameter stays
// untouched.
const Library* library(std::string&) {
    static const Library linked = [] {
        Library functions;
#define TLS_TAKE(name) functions.name = &::name;
        TLS_FUNCTIONS(TLS_TAKE)
#undef TLS_TAKE
        return functions;
    }();
    return &linked;
}

#else

// Loaded once and kept for the life of the process; a failed load is not retried.
const Library* library(std::string& reason) {
    // The initializer of `ready` runs once, even with several threads calling, and writes to
    // `loaded` and `failure`, so both must be declared before it. `failure` is static so that each
    // later caller gets the same reason.
    static Library loaded;
    static std::string failure;
    static const bool ready = [] {
        // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. The handle
        // is never closed, because the pointers in `loaded` lead into the library.
        void* handle = ::dlopen(LIBSSL_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            failure = LIBSSL_SONAME " cannot be loaded";
            return false;
        }
        // The functions of libcrypto are found through libssl, which depends on it.
#define TLS_LOOK_UP(name)                                                      \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    if (loaded.name == nullptr) {                                              \
        failure = LIBSSL_SONAME " has no " #name;                              \
        return false;                                                          \
    }
        // Expands to one lookup per name. The first missing one ends the lambda: without SSL_read,
        // `failure` ends in " has no SSL_read", and the partly filled table is never handed out.
        TLS_FUNCTIONS(TLS_LOOK_UP)
#undef TLS_LOOK_UP
        return true;
    }();
    if (!ready) {
        reason = failure;
        return nullptr;
    }
    return &loaded;
}

#endif

bool isAddress(const char* host) {
    in_addr address{};
    in6_addr address6{};
    return ::inet_pton(AF_INET, host, &address) == 1 || ::inet_pton(AF_INET6, host, &address6) == 1;
}

// One session between two memory buffers: received() fills `input`, OpenSSL writes to `output`,
// and collectOutput() moves that to `pending` for the caller to send. setUp() must have succeeded
// before the handshake, read, write or close, which use `session` unchecked.
class OpenSSLEngine final : public Engine {
public:
    explicit OpenSSLEngine(const Library& functions) : ssl(functions) {}

    ~OpenSSLEngine() override {
        // The session owns both memory buffers once they are set; the context is counted.
        if (session != nullptr) {
            ssl.SSL_free(session);
        }
        if (context != nullptr) {
            ssl.SSL_CTX_free(context);
        }
    }

    // Settings go on the context before SSL_new, because the session takes them over when it is
    // created. Call it once per engine; after a failure `why` holds the reason and the destructor
    // frees the context and session made so far.
    bool setUp(const char* host, const char* caFile) {
        ssl.ERR_clear_error();
        context = ssl.SSL_CTX_new(ssl.TLS_client_method());
        if (context == nullptr || ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION,
                                                   TLS1_2_VERSION, nullptr) != 1) {
            return failWith("the TLS library cannot be set up");
        }
        // Without SSL_VERIFY_PEER a client's handshake would go on despite an untrusted chain. No
        // callback is given, so OpenSSL's own verdict stands.
        ssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        const int trusted = caFile != nullptr
                                ? ssl.SSL_CTX_load_verify_locations(context, caFile, nullptr)
                                : ssl.SSL_CTX_set_default_verify_paths(context);
        if (trusted != 1) {
            return failWith("the trusted certificates cannot be read");
        }
        session = ssl.SSL_new(context);
        if (session == nullptr) {
            return failWith("the TLS library cannot be set up");
        }
        // An empty memory buffer answers a read with "retry", not end of file. That is what turns
        // missing server bytes into SSL_ERROR_WANT_READ and so into needsInput.
        BIO* incoming = ssl.BIO_new(ssl.BIO_s_mem());
        BIO* toSend = ssl.BIO_new(ssl.BIO_s_mem());
        if (incoming == nullptr || toSend == nullptr) {
            return failWith("out of memory");
        }
        // The session takes ownership here; `input` and `output` are only borrowed and must not be
        // freed separately.
        ssl.SSL_set_bio(session, incoming, toSend);
        input = incoming;
        output = toSend;
        // An address is checked as an address and goes without SNI, which names hosts only.
        const bool named =
            isAddress(host)
                ? ssl.X509_VERIFY_PARAM_set1_ip_asc(ssl.SSL_get0_param(session), host) == 1
                : ssl.SSL_set1_host(session, host) == 1 &&
                      ssl.SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                   const_cast<char*>(host)) == 1;
        // The name or address is now part of the certificate verification, so a mismatch fails the
        // handshake itself and shows up in certificateRefused().
        if (!named) {
            return failWith("the relay's name cannot be checked");
        }
        // SSL_do_handshake needs the client role chosen beforehand.
        ssl.SSL_set_connect_state(session);
        return true;
    }

    Progress handshake() override {
        // The error queue belongs to the thread and SSL_get_error consults it, so an old entry
        // could make a plain wait for input look like a failure.
        ssl.ERR_clear_error();
        const int result = ssl.SSL_do_handshake(session);
        // Collected before the result is judged, since each outcome can leave bytes to send: the
        // first hello with needsInput, an alert with failed, the last flight with done.
        collectOutput();
        if (result == 1) {
            return Progress::done;
        }
        if (ssl.SSL_get_error(session, result) == SSL_ERROR_WANT_READ) {
            return Progress::needsInput;
        }
        noteFailure();
        return Progress::failed;
    }

    void received(const char* data, std::size_t size) override {
        while (size > 0) {
            // BIO_write takes an int, so large input is split: 3 GiB goes in as three pieces of 1
            // << 30 bytes.
            const int piece = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
            const int taken = ssl.BIO_write(input, data, piece);
            if (taken <= 0) {
                return;
            }
            data += taken;
            size -= static_cast<std::size_t>(taken);
        }
    }

    // Decrypted bytes that do not fit stay in the session, so a full 16384-byte record takes four
    // calls with a 4096-byte buffer. Call until needsInput before waiting on the socket again.
    int read(char* buffer, int size) override {
        ssl.ERR_clear_error();
        const int result = ssl.SSL_read(session, buffer, size);
        // Reading can also produce output, such as the answer to a key update.
        collectOutput();
        if (result > 0) {
            return result;
        }
        switch (ssl.SSL_get_error(session, result)) {
            case SSL_ERROR_WANT_READ:
                return needsInput;
            case SSL_ERROR_ZERO_RETURN:
                return closed;
            default:
                noteFailure();
                return failed;
        }
    }

    // The encrypted bytes only join `pending`; 40000 bytes become records of 16384, 16384 and 7232
    // plaintext bytes. Size 0 succeeds without calling SSL_write, whose behaviour is undefined for
    // it.
    bool write(const char* data, int size) override {
        ssl.ERR_clear_error();
        // A memory buffer takes everything, so one call encrypts the whole piece.
        const int result = size > 0 ? ssl.SSL_write(session, data, size) : 1;
        collectOutput();
        if (result <= 0) {
            noteFailure();
            return false;
        }
        return true;
    }

    void close() noexcept override {
        ssl.ERR_clear_error();
        // The result is ignored: the server's own close_notify is not waited for.
        ssl.SSL_shutdown(session);
        collectOutput();
    }

    std::string& outgoing() noexcept override { return pending; }
    const std::string& reason() const noexcept override { return why; }
    bool certificateRefused() const noexcept override { return refused; }

private:
    bool failWith(const char* text) {
        why = text;
        return false;
    }

    // Empties `output` behind whatever is still unsent in `pending`, which keeps the records in
    // the order the server must see them.
    void collectOutput() {
        char chunk[16 * 1024];
        for (;;) {
            const int got = ssl.BIO_read(output, chunk, sizeof chunk);
            if (got <= 0) {
                return;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The certificate check's own words when it was the check that failed, else the
    // library's short reason.
    void noteFailure() {
        // After a successful handshake this stays X509_V_OK, so later read and write failures take
        // the library's reason below.
        const long verified = ssl.SSL_get_verify_result(session);
        if (verified != X509_V_OK) {
            refused = true;
            why = ssl.X509_verify_cert_error_string(verified);
            return;
        }
        // Gives the oldest queued error, which belongs to the failed call because the queue was
        // cleared before it. The code may be 0, or have no text, hence the fallback.
        const unsigned long code = ssl.ERR_get_error();
        const char* text = code != 0 ? ssl.ERR_reason_error_string(code) : nullptr;
        why = text != nullptr ? text : "the TLS session failed";
    }

    // Refers to the static table in library(), which outlives the engine.
    const Library& ssl;
    SSL_CTX* context = nullptr;
    SSL* session = nullptr;
    BIO* input = nullptr;
    BIO* output = nullptr;
    std::string pending;
    std::string why;
    bool refused = false;
};

}  // namespace

bool available() noexcept {
    return true;
}

bool readsCertificates(const char* caFile) noexcept {
    try {
        std::string reason;
        const Library* functions = library(reason);
        if (functions == nullptr) {
            return true;
        }
        // A trial set-up without any connection; "localhost" merely fills the host parameter.
        OpenSSLEngine engine(*functions);
        return engine.setUp("localhost", caFile);
    } catch (...) {
        return false;
    }
}

std::unique_ptr<Engine> Engine::create(const char* host, const char* caFile, std::string& reason) {
    const Library* functions = library(reason);
    if (functions == nullptr) {
        return nullptr;
    }
    auto engine = std::make_unique<OpenSSLEngine>(*functions);
    if (!engine->setUp(host, caFile)) {
        // Copied out before the engine, which owns the text, is destroyed on return.
        reason = engine->reason();
        return nullptr;
    }
    return engine;
}

}  // namespace tls
