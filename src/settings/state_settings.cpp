/*
 * Reads where the program keeps its state, a folder or a Redis server, and the rate limits that
 * are counted there. stateFromSettings() picks the form from the start of the text; for Redis,
 * readRedisUrl() takes the URL apart and redisFromSettings() adds the password, CA file and key
 * prefix. The parsers report a bad text by their result, a reason or an empty optional, and their
 * callers turn it into the settings error. A setting that has no use with the chosen form is
 * refused, not ignored.
 */
#include "settings/state_settings.hpp"

#include <string>

#include "base/os.hpp"
#include "base/text.hpp"
#include "settings/setting_reader.hpp"

namespace {

// redis://[user@]host[:port][/db] into the endpoint; a reason when it is none.
std::string readRedisUrl(const std::string& url, RedisEndpoint& endpoint) {
    const bool tls = url.starts_with("rediss://");
    std::string rest = url.substr(tls ? 9 : 8);
    endpoint.tls = tls;
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        const std::string db = rest.substr(slash + 1);
        const LeadingDecimal number = leadingDecimal(db);
        if (db.empty() || number.digits != db.size() || number.value > 1000000) {
            return "the database after '/' is not a number";
        }
        endpoint.database = static_cast<int>(number.value);
        rest.resize(slash);
    }
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        endpoint.user = rest.substr(0, at);
        rest.erase(0, at + 1);
        if (endpoint.user.find(':') != std::string::npos) {
            return "holds a password, which goes in FORMLETTER_STATE_PASSWORD_FILE";
        }
        if (endpoint.user.empty()) {
            return "the user before '@' is empty";
        }
    }
    const std::size_t colon = rest.rfind(':');
    // A ']' after the last colon means that the colon is inside an IPv6 address: "[2001:db8::1]"
    // has no port, "[2001:db8::1]:6379" has one.
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        const LeadingDecimal number = leadingDecimal(port);
        if (port.empty() || number.digits != port.size() || number.value < 1 ||
            number.value > 65535) {
            return "the port is not a number from 1 to 65535";
        }
        endpoint.port = static_cast<int>(number.value);
        rest.resize(colon);
    }
    // Also catches an IPv6 address without brackets: "2001:db8::1" loses its last "1" as a port,
    // and the "2001:db8:" that remains is no host.
    if (!isServerHost(rest)) {
        return "the host is not a host name or address";
    }
    endpoint.host = rest;
    return "";
}

void redisFromSettings(const SettingReader& settings, const std::string& url,
                       StateSettings& state) {
    RedisEndpoint endpoint;
    const std::string fault = readRedisUrl(url, endpoint);
    if (!fault.empty()) {
        // The URL may hold what its writer took for a password: only the reason is shown.
        settings.refuse(STATE_SETTING, "the Redis URL is not valid: " + fault);
    }
    // A password without a user is accepted; a user without a password is not.
    if (settings.isSet(STATE_PASSWORD_FILE_SETTING)) {
        endpoint.password = settings.secretFile(STATE_PASSWORD_FILE_SETTING);
    } else if (!endpoint.user.empty()) {
        settings.refuse(STATE_SETTING,
                        "names a user, but FORMLETTER_STATE_PASSWORD_FILE is not set");
    }
    if (settings.isSet(STATE_CA_SETTING)) {
        if (!endpoint.tls) {
            settings.refuse(STATE_CA_SETTING, "is set, but FORMLETTER_STATE is not rediss://");
        }
        endpoint.caFile = settings.certificateFile(STATE_CA_SETTING);
    }
    // Assigned only when set, so that the prefix StateSettings starts with stays in force
    // otherwise.
    if (settings.isSet(STATE_PREFIX_SETTING)) {
        state.prefix = settings.text(STATE_PREFIX_SETTING);
    }
    state.redis = std::move(endpoint);
}

}  // namespace

std::optional<RateLimit> limitFromSetting(const SettingReader& settings, const char* name) {
    if (!settings.isSet(name)) {
        return std::nullopt;
    }
    const std::string text = settings.text(name);
    std::optional<RateLimit> limit = rateLimitOf(text);
    if (!limit) {
        settings.refuse(name,
                        quoted(text) + " is not COUNT/WINDOW, such as 5/1h: a count from 1 to " +
                            std::to_string(MAX_RATE_COUNT) + ", a window of s, m, h or d up to 7d");
    }
    // rateLimitOf() sees only the text, so the name of the setting is added here.
    limit->setting = name;
    return limit;
}

std::optional<RateLimit> rateLimitOf(const std::string& text) {
    const std::size_t slash = text.find('/');
    // At least one character must follow the slash, or the length computed for `window` would wrap
    // below zero. "5/1h" splits into the count "5", the window "1" and the unit 'h'; "5/h" gets
    // past here and fails on its empty window.
    if (slash == std::string::npos || slash + 2 > text.size()) {
        return std::nullopt;
    }
    const std::string count = text.substr(0, slash);
    const std::string window = text.substr(slash + 1, text.size() - slash - 2);
    const LeadingDecimal counted = leadingDecimal(count);
    const LeadingDecimal length = leadingDecimal(window);
    // The window's number is bounded before it is multiplied by its unit, so the product further
    // down cannot overflow.
    if (count.empty() || counted.digits != count.size() || counted.value < 1 ||
        counted.value > MAX_RATE_COUNT || window.empty() || length.digits != window.size() ||
        length.value < 1 || length.value > static_cast<std::uint64_t>(MAX_RATE_WINDOW_SECONDS)) {
        return std::nullopt;
    }
    std::uint64_t unit = 0;
    // The last character is taken as the unit whatever it is: "5/60" ends in '0' and "5/1H" in a
    // capital, and both are refused.
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 24 * 3600;
            break;
        default:
            return std::nullopt;
    }
    // The earlier bound looked at the bare number: 8 passes it, but "8d" is 691200 seconds, more
    // than the 604800 of 7d.
    if (length.value * unit > static_cast<std::uint64_t>(MAX_RATE_WINDOW_SECONDS)) {
        return std::nullopt;
    }
    RateLimit limit;
    limit.count = counted.value;
    limit.windowSeconds = static_cast<std::int64_t>(length.value * unit);
    limit.text = text;
    return limit;
}

std::optional<StateSettings> stateFromSettings(const SettingReader& settings) {
    if (!settings.isSet(STATE_SETTING)) {
        for (const char* limit :
             {RATE_LIMIT_SETTING, RATE_LIMIT_SITE_SETTING, STATE_PASSWORD_FILE_SETTING,
              STATE_CA_SETTING, STATE_PREFIX_SETTING}) {
            if (settings.isSet(limit)) {
                settings.refuse(limit, "is set, but FORMLETTER_STATE is not");
            }
        }
        return std::nullopt;
    }
    StateSettings state;
    const std::string where = settings.text(STATE_SETTING);
    if (where.starts_with("redis://") || where.starts_with("rediss://")) {
        redisFromSettings(settings, where, state);
    } else {
        if (where.find("://") != std::string::npos) {
            settings.refuse(STATE_SETTING, "a URL must begin with redis:// or rediss://");
        }
        // The two rate limits are left out of this list because they work with either form.
        for (const char* redisOnly :
             {STATE_PASSWORD_FILE_SETTING, STATE_CA_SETTING, STATE_PREFIX_SETTING}) {
            if (settings.isSet(redisOnly)) {
                settings.refuse(redisOnly, "is set, but FORMLETTER_STATE is a folder");
            }
        }
        state.folder = where;
        if (os::fileAccessOf(state.folder.c_str()) != os::FileAccess::folder) {
            settings.refuse(STATE_SETTING, quoted(state.folder) + " is not a folder");
        }
    }
    // Each limit stands alone: one whose setting is absent stays empty, and neither needs the
    // other.
    state.visitorLimit = limitFromSetting(settings, RATE_LIMIT_SETTING);
    state.siteLimit = limitFromSetting(settings, RATE_LIMIT_SITE_SETTING);
    return state;
}
