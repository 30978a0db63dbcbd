// The error texts as a test expects them from raisedMessage() and on the pages: each family's
// prefix is written here once.
#pragma once

#include <string>

// "A CGI error happened: " + `inner`.
inline std::string cgiError(const std::string& inner) {
    return "A CGI error happened: " + inner;
}

// "A SMTP error happened: " + `inner`.
inline std::string smtpError(const std::string& inner) {
    return "A SMTP error happened: " + inner;
}

// "A Socket error happened: " + `inner`.
inline std::string socketError(const std::string& inner) {
    return "A Socket error happened: " + inner;
}

// The text for a reply other than `code` (or none at all) where `code` was awaited.
inline std::string waitingFor(const std::string& code) {
    return smtpError("Error waiting for a " + code + " response from the SMTP server.");
}

// The text for a server that said nothing within the reply limit.
inline const std::string smtpTimeout =
    smtpError("Timeout waiting for a response from the SMTP server.");
