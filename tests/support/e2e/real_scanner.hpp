// A real content scanner for end-to-end tests, as a site runs one beside its mail server:
// Debian's SpamAssassin spamd (package spamd) or rspamd (package rspamd), started with a
// minimal configuration of its own in a folder of its own, on its default port of 127.0.0.1
// (783 or 11333: a private network namespace), for as long as the object lives. Neither asks
// the network anything: spamd runs in local mode (no DNS lists, no rule updates), and rspamd
// with its network modules off and a name server of 127.0.0.1 that is not there, so that the
// GTUBE test string gives a certain spam verdict and a plain mail a clean one.
#pragma once

#include <sys/types.h>

#include <string>

class RealScanner {
public:
    enum class Kind { spamd, rspamd };

    // Starts the scanner and returns once it accepts connections (rspamd takes some seconds
    // to compile its rules). Raises std::runtime_error, with the scanner's output, when the
    // package is missing or the scanner does not come up; nothing is left running then.
    explicit RealScanner(Kind kind);
    // Stops the scanner's process group (SIGTERM, then SIGKILL if it lingers) and removes the
    // folder.
    ~RealScanner();
    RealScanner(const RealScanner&) = delete;
    RealScanner& operator=(const RealScanner&) = delete;

    int port() const noexcept;
    // Its log so far.
    std::string log() const;

private:
    void stop() noexcept;

    Kind kind;
    std::string folder;
    pid_t scanner = -1;
};

// The GTUBE test string, which both scanners score as spam whatever else the mail holds.
inline constexpr const char* GTUBE =
    "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X";
