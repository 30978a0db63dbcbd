// The build without TLS: FORMLETTER_TLS off, or a platform whose TLS library is not wired in.
// The relay settings refuse every TLS mode but none, so no engine is ever asked for.
#include "net/tls.hpp"

namespace tls {

bool available() noexcept {
    return false;
}

bool readsCertificates(const char*) noexcept {
    return true;
}

std::unique_ptr<Engine> Engine::create(const char*, const char*, std::string& reason) {
    reason = "this build has no TLS";
    return nullptr;
}

}  // namespace tls
