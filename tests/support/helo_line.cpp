#include "support/helo_line.hpp"

#include "mail/smtp_session.hpp"
#include "net/socket.hpp"

std::string heloLine() {
    SocketLibrary library;
    char name[SMTP::HOST_NAME_SIZE] = {};
    const bool named = library.getHostName(name, sizeof name) && name[0] != '\0';
    return std::string("HELO ") + (named ? name : "localhost") + "\r\n";
}
