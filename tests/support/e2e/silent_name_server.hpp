// A name server that takes every question and never answers, for tests of lookups that must
// end at their limit: a UDP socket on port 53 of a loopback address that nobody reads, so
// that no "port unreachable" tells the resolver to give up early. Port 53 needs the private
// network namespace that the end-to-end programs run in.
#pragma once

class SilentNameServer {
public:
    // Binds 127.x.y.z port 53; isBound() tells whether that worked.
    explicit SilentNameServer(const char* address);
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;
    bool isBound() const { return bound; }

private:
    int descriptor = -1;
    bool bound = false;
};
