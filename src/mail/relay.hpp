// An operator's relay: the one server every mail goes to when it is set, and how to reach it.
#pragma once

#include <string>

struct Relay {
    // The submission port, where providers take mail from their users.
    static constexpr int DEFAULT_PORT = 587;
    // The one text of every refused relay setting, and of a session that is asked to log in
    // without TLS, which the settings never allow: it names no value.
    static constexpr const char* SETTINGS_INVALID = "The relay settings are not valid.";

    enum class Security {
        none,         // plain text throughout; no login is allowed then
        startTLS,     // EHLO, STARTTLS and the handshake, then EHLO again
        implicitTLS,  // the handshake before the greeting, as on port 465
    };

    std::string host;
    int port = DEFAULT_PORT;
    Security security = Security::startTLS;
    std::string user;      // empty: no AUTH
    std::string password;  // secret: never part of a text that leaves the session
    std::string caFile;    // PEM certificates to trust instead of the system's store; empty: none
};
