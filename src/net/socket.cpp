#include "net/socket.hpp"

#include "request/errors.hpp"

namespace {

// Only this process's single thread touches the count.
int usersAlive = 0;

}  // namespace

SocketLibrary::SocketLibrary() {
    if (usersAlive == 0 && !platform::startLibrary()) {
        throw SocketException("Initializing library.", Failure::internal);
    }
    ++usersAlive;
}

SocketLibrary::~SocketLibrary() {
    try {
        release();
    } catch (...) {
        // A destructor never raises; an owner that cares calls release() itself.
    }
}

void SocketLibrary::release() {
    if (!holding) {
        return;
    }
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
    switch (platform::waitReadable(handle, limitMs)) {
        case platform::Readiness::timedOut:
            return 0;
        case platform::Readiness::failed:
            throw SocketException("Waiting for data to arrive.");
        case platform::Readiness::ready:
            break;
    }
    const int got = platform::receiveOnce(handle, buffer, size);
    if (got == 0) {
        throw SocketException("Connection closed.");
    }
    if (got < 0) {
        throw SocketException("Receiving data.");
    }
    return got;
}

int SocketLibrary::send(Handle handle, const char* buffer, int size) {
    if (platform::waitWritable(handle, 0) != platform::Readiness::ready) {
        throw SocketException("Waiting for sending data.");
    }
    const int sent = platform::sendOnce(handle, buffer, size);
    if (sent < 0) {
        throw SocketException("Sending data.");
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

SocketLibrary::Handle SocketLibrary::connect(int port, const char* host) {
    std::uint32_t address = 0;
    if (!platform::parseDottedAddress(host, address) &&
        !platform::resolveFirstAddress(host, address)) {
        throw SocketException("Getting server address.");
    }
    const Handle handle = platform::createStreamSocket();
    if (handle == platform::invalidHandle) {
        throw SocketException("Creating socket.", Failure::internal);
    }
    if (!platform::connectTo(handle, address, static_cast<std::uint16_t>(port & 0xFFFF))) {
        platform::closeHandle(handle);
        throw SocketException("Connecting to just created socket.");
    }
    return handle;
}

void SocketLibrary::close(Handle handle) {
    if (!platform::closeHandle(handle)) {
        throw SocketException("Closing connection.", Failure::internal);
    }
}

bool SocketLibrary::getHostName(char* buffer, int size) noexcept {
    return platform::hostName(buffer, size);
}

Socket::Socket(const char* host, int port) : handle(connect(port, host)) {}

Socket::~Socket() {
    try {
        disconnect();
    } catch (...) {
        // Put aside: an error is already on its way, or nobody asked to hear of this one.
    }
}

void Socket::disconnect() {
    if (!connected) {
        return;
    }
    connected = false;
    try {
        close(handle);
    } catch (...) {
        try {
            release();
        } catch (...) {
            // The close failed first; that is the error that goes on.
        }
        throw;
    }
    release();
}
