/*
 * Opens and binds the socket on construction, records the outcome in a flag, and closes it on
 * destruction.
 */
#include "support/e2e/silent_name_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentNameServer::SilentNameServer(const char* address) {
    descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    // The order matters: inet_pton fills in the address that bind then reads.
    bound = descriptor >= 0 && ::inet_pton(AF_INET, address, &where.sin_addr) == 1 &&
            ::bind(descriptor, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

SilentNameServer::~SilentNameServer() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}
