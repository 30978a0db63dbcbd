// Debian's tinyproxy as the HTTPS proxy of end-to-end tests: started with a configuration of
// its own in a folder of its own, for as long as the object lives.
#pragma once

#include <sys/types.h>

#include <string>

class TinyProxy {
public:
    // Listens on 127.0.0.1:port (a fixed port needs a private network namespace) and takes
    // CONNECT to `connectPort` only. Returns once it accepts connections. Raises
    // std::runtime_error when tinyproxy is missing or does not come up within a few seconds.
    TinyProxy(int port, int connectPort);
    // Stops it (SIGTERM, then SIGKILL if it lingers) and removes its folder.
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // Its log so far: one "Request ... CONNECT host:port" line for each tunnel asked for.
    std::string log() const;

private:
    void stop() noexcept;

    std::string folder;
    pid_t proxy = -1;
};
