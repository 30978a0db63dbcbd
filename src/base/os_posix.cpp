// The operating system's own calls on POSIX, other than sockets.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/os.hpp"

namespace os {

void prepareStandardStreams() noexcept {
    // A web server that hangs up early must not take the mail down with it.
    std::signal(SIGPIPE, SIG_IGN);
}

unsigned long processId() noexcept {
    return static_cast<unsigned long>(::getpid());
}

bool randomBytes(unsigned char* buffer, int size) noexcept {
    // getentropy gives at most 256 bytes a call.
    constexpr int most = 256;
    for (int done = 0; done < size; done += most) {
        const int piece = size - done < most ? size - done : most;
        if (::getentropy(buffer + done, static_cast<std::size_t>(piece)) != 0) {
            return false;
        }
    }
    return true;
}

bool fileIsPrivate(const char* path) noexcept {
    struct stat status {};
    return ::stat(path, &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace os
