#include "settings/state_settings.hpp"

#include <string>

#include "base/os.hpp"
#include "base/text.hpp"
#include "settings/setting_reader.hpp"

namespace {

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
    limit->setting = name;
    return limit;
}

}  // namespace

std::optional<RateLimit> rateLimitOf(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash + 2 > text.size()) {
        return std::nullopt;
    }
    const std::string count = text.substr(0, slash);
    const std::string window = text.substr(slash + 1, text.size() - slash - 2);
    const LeadingDecimal counted = leadingDecimal(count);
    const LeadingDecimal length = leadingDecimal(window);
    if (count.empty() || counted.digits != count.size() || counted.value < 1 ||
        counted.value > MAX_RATE_COUNT || window.empty() || length.digits != window.size() ||
        length.value < 1 || length.value > static_cast<std::uint64_t>(MAX_RATE_WINDOW_SECONDS)) {
        return std::nullopt;
    }
    std::uint64_t unit = 0;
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
        for (const char* limit : {RATE_LIMIT_SETTING, RATE_LIMIT_SITE_SETTING}) {
            if (settings.isSet(limit)) {
                settings.refuse(limit, "is set, but FORMLETTER_STATE is not");
            }
        }
        return std::nullopt;
    }
    StateSettings state;
    state.folder = settings.text(STATE_SETTING);
    if (os::fileAccessOf(state.folder.c_str()) != os::FileAccess::folder) {
        settings.refuse(STATE_SETTING, quoted(state.folder) + " is not a folder");
    }
    state.visitorLimit = limitFromSetting(settings, RATE_LIMIT_SETTING);
    state.siteLimit = limitFromSetting(settings, RATE_LIMIT_SITE_SETTING);
    return state;
}
