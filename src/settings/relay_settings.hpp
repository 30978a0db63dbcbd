// The operator's relay settings, FORMLETTER_RELAY, _RELAY_TLS, _RELAY_USER,
// _RELAY_PASSWORD_FILE and _RELAY_CA, read into a Relay with the other settings.
#pragma once

#include <optional>

#include "mail/relay.hpp"

class SettingReader;

inline constexpr const char* RELAY_SETTING = "FORMLETTER_RELAY";
inline constexpr const char* RELAY_TLS_SETTING = "FORMLETTER_RELAY_TLS";
inline constexpr const char* RELAY_USER_SETTING = "FORMLETTER_RELAY_USER";
inline constexpr const char* RELAY_PASSWORD_FILE_SETTING = "FORMLETTER_RELAY_PASSWORD_FILE";
inline constexpr const char* RELAY_CA_SETTING = "FORMLETTER_RELAY_CA";

// The relay the settings describe, or none when FORMLETTER_RELAY is absent or empty. The relay
// is host[:port], the host a name or an IPv6 address in brackets ("[::1]:587"), which the
// Relay keeps in its brackets. Reads the password file's first line (SettingReader::secretFile)
// and checks that the CA file reads as certificates. Raises the relay's settings error (settings/setting_reader.hpp), whose log
// detail names the setting and why: a bad host or port, an unknown TLS mode, a mode other than
// none in a build without TLS, a user without a password file or the other way round, a user
// or password file without a relay, a login without TLS, a password file or CA file that
// fails its kind's rules. The detail never holds the password.
std::optional<Relay> relayFromSettings(const SettingReader& settings);
