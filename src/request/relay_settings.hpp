// The parsing of the operator's relay settings. The lookups themselves happen with the other
// settings in OperatorPolicy; this file only turns their texts into a Relay.
#pragma once

#include <optional>

#include "mail/relay.hpp"

struct RelaySettingTexts {
    const char* relay = nullptr;  // "host" or "host:port"; null or empty: no relay
    const char* tls = nullptr;    // "starttls" (null or empty too), "implicit" or "none"
    const char* user = nullptr;
    const char* passwordFile = nullptr;
    const char* caFile = nullptr;
};

// The relay the texts describe, or none when no relay is set. Reads the password file's
// first line, without its line end, and checks that the CA file can be read. Raises
// SMTPException "The relay settings are not valid." for a bad host or port, an unknown TLS
// mode, a mode other than none in a build without TLS, a user without a password file or the
// other way round, a user or password file without a relay, a login without TLS, a password
// file that cannot be read (or, on POSIX, that its group or others may read), or a CA file
// that cannot be read. The text never holds any of the values.
std::optional<Relay> relayFromSettings(const RelaySettingTexts& texts);

// Raises that SMTPException, status 500.
[[noreturn]] void refuseRelaySettings();
