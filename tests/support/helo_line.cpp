/*
 * Builds the expected greeting lines, with one helper adding the host name to either verb.
 */
#include "support/helo_line.hpp"

#include "mail/smtp_session.hpp"
#include "net/socket.hpp"

namespace {

std::string greeting(const char* verb) {
    SocketLibrary library;
    char name[SMTP::HOST_NAME_SIZE] = {};
    // An empty name counts as no name, so it too becomes "localhost".
    const bool named = library.getHostName(name, sizeof name) && name[0] != '\0';
    return std::string(verb) + (named ? name : "localhost") + "\r\n";
}

}  // namespace

std::string heloLine() {
    return greeting("HELO ");
}

std::string ehloLine() {
    return greeting("EHLO ");
}
