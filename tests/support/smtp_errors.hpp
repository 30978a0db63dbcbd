// The session's error texts, as a test expects them from raisedMessage().
#pragma once

#include <string>

// "A SMTP error happened: " + `inner`.
inline std::string smtpError(const std::string& inner) {
    return "A SMTP error happened: " + inner;
}

// The text for a reply other than `code` (or none at all) where `code` was awaited.
inline std::string waitingFor(const char* code) {
    return smtpError(std::string("Error waiting for a ") + code +
                     " response from the SMTP server.");
}

// The text for a server that said nothing within the reply limit.
inline const std::string smtpTimeout =
    smtpError("Timeout waiting for a response from the SMTP server.");
