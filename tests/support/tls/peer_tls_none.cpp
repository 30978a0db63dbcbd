// The builds without TLS: the scripted peer has no TLS to offer, and no test asks it to.
#include <stdexcept>

#include "support/tls/peer_tls.hpp"

namespace peer_tls {

std::unique_ptr<Server> Server::accept(peer_socket::Handle, const std::string&,
                                       const std::string&) {
    return nullptr;
}

const Certificates& certificates() {
    throw std::runtime_error("this build has no TLS");
}

}  // namespace peer_tls
