// Where the program keeps what it must remember between requests, and the rate limits that
// need it:
//   FORMLETTER_STATE            a folder that holds the spent proof-of-work challenges and the
//                               rate limits' records, or redis://[user@]host[:port][/db] or
//                               rediss://... for a Redis that many machines share (none:
//                               FORMLETTER_POW_SPENT holds the challenges, and no rate limit
//                               can be set)
//   FORMLETTER_STATE_PASSWORD_FILE  a secret file: the password of AUTH (with the URL's user)
//   FORMLETTER_STATE_CA         a PEM file of the certificates that rediss:// trusts (the
//                               system's store)
//   FORMLETTER_STATE_PREFIX     the start of every key, so that sites can share one Redis
//                               ("formletter:")
//   FORMLETTER_RATE_LIMIT       COUNT/WINDOW: at most COUNT forms mailed for one visitor (an
//                               IPv4 address, or an IPv6 address's /64) in any WINDOW
//   FORMLETTER_RATE_LIMIT_SITE  COUNT/WINDOW: the same for all visitors together
// WINDOW is a number of 1 or more followed by s, m, h or d, at most 7 days; COUNT is 1 to
// MAX_RATE_COUNT. The checks that use them are in checks/rate_limit.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/redis_connection.hpp"

class SettingReader;

inline constexpr const char* STATE_SETTING = "FORMLETTER_STATE";
inline constexpr const char* RATE_LIMIT_SETTING = "FORMLETTER_RATE_LIMIT";
inline constexpr const char* RATE_LIMIT_SITE_SETTING = "FORMLETTER_RATE_LIMIT_SITE";
inline constexpr const char* STATE_PASSWORD_FILE_SETTING = "FORMLETTER_STATE_PASSWORD_FILE";
inline constexpr const char* STATE_CA_SETTING = "FORMLETTER_STATE_CA";
inline constexpr const char* STATE_PREFIX_SETTING = "FORMLETTER_STATE_PREFIX";
inline constexpr const char* DEFAULT_STATE_PREFIX = "formletter:";

// The most forms one limit may count in its window: each is remembered, so this bounds the
// record that every counted form reads and writes (about 14 bytes each).
inline constexpr std::uint64_t MAX_RATE_COUNT = 10000;
// The longest window: a record outlives its window by no more than this.
inline constexpr std::int64_t MAX_RATE_WINDOW_SECONDS = 7 * 24 * 3600;

struct RateLimit {
    const char* setting = nullptr;  // the setting it came from, for the log
    std::uint64_t count = 0;
    std::int64_t windowSeconds = 0;
    std::string text;  // as the operator wrote it, "5/1h", for the log
};

struct StateSettings {
    std::string folder;                  // when the state is a folder
    std::optional<RedisEndpoint> redis;  // when it is a Redis
    std::string prefix = DEFAULT_STATE_PREFIX;
    std::optional<RateLimit> visitorLimit;
    std::optional<RateLimit> siteLimit;
};

// The state the settings describe, or none when FORMLETTER_STATE is absent or empty. Raises
// the settings error (settings/setting_reader.hpp) whose detail names the setting and why: a
// state that is no folder and no redis:// or rediss:// URL (or one with a password in it), a
// limit that is not COUNT/WINDOW in its ranges, a limit set without FORMLETTER_STATE, a
// password file or CA that fails its kind's rules, a user without a password file, a CA
// without rediss://, or one of the Redis settings with a folder or without any state.
std::optional<StateSettings> stateFromSettings(const SettingReader& settings);

// The limit as "COUNT/WINDOW" reads, or none when `text` is no such limit in the ranges
// above.
std::optional<RateLimit> rateLimitOf(const std::string& text);

// The limit that the setting `name` holds, by rateLimitOf(), or none when it is absent or
// empty. Raises the settings error, naming the setting, for any other text.
std::optional<RateLimit> limitFromSetting(const SettingReader& settings, const char* name);
