// A real SMTP server for end-to-end tests: this tree's scripts/smtp-server (aiosmtpd), run in
// a folder of its own for as long as the object lives.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class MailServer {
public:
    // Starts the server on 127.0.0.1:port (25 needs a private network namespace) and returns
    // once it listens. Raises std::runtime_error when it does not come up within a few seconds.
    explicit MailServer(int port = 25);
    // Stops the server (SIGTERM, then SIGKILL if it lingers) and removes its folder.
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    // Every message accepted so far, in arrival order, each exactly as the server received it
    // once dot-stuffing was undone. A message is here as soon as the client has its "250".
    std::vector<std::string> messages() const;
    // The mailbox file: the same messages, one after another.
    std::string mailbox() const;
    // What the server printed: a line "== message N from <sender> to <recipient>" before each
    // message, and the message.
    std::string printed() const;

private:
    void stop() noexcept;

    std::string folder;
    pid_t server = -1;
};
