/*
 * Chooses at most one scanner, spamd or rspamd, and gathers how to reach it and what to do with
 * its verdict. The server's address is parsed by a helper for the chosen scanner, which fills its
 * own part of the shared result; score, action and the unavailable case then apply to both.
 * Without a scanner the settings that depend on one are refused instead of ignored. The link limit
 * is read on its own and needs no scanner.
 */
#include "settings/content_scan_settings.hpp"

#include <charconv>
#include <string>

#include "base/text.hpp"
#include "net/tls.hpp"
#include "settings/setting_reader.hpp"
#include "settings/spool_settings.hpp"

namespace {

// Both the form check and the conversion must succeed. Unlike the CAPTCHA score, no range is
// enforced here.
double scoreOf(const SettingReader& settings, std::string_view text) {
    if (isPlainDecimal(text)) {
        if (const std::optional<double> value = decimalFraction(text)) {
            return *value;
        }
    }
    settings.refuse(SPAM_SCORE_SETTING, quoted(text) + " is not a decimal number");
}

void spamdServer(const SettingReader& settings, ContentScanSettings& scan) {
    const std::string text = settings.text(SPAMD_SETTING);
    const std::size_t colon = text.rfind(':');
    const bool bracketed = text.starts_with('[');
    // In a bracketed address only a colon after the "]" starts a port. "[::1]:783" has its last
    // colon at 5 and the bracket at 4, so the port is 783; in "[::1]" the last colon is at 2, so
    // the whole text is the host.
    const bool hasPort = colon != std::string::npos && (!bracketed || text.find(']') < colon);
    scan.host = hasPort ? text.substr(0, colon) : text;
    if (hasPort) {
        const std::string_view digits = std::string_view(text).substr(colon + 1);
        int port = 0;
        const auto [end, fault] =
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // from_chars stops at the first character that is no digit without reporting a fault, so
        // the end is compared too: "783x" would otherwise pass as 783. A number too large for int
        // comes back as a fault.
        if (digits.empty() || fault != std::errc() || end != digits.data() + digits.size() ||
            port < 1 || port > 65535) {
            settings.refuse(SPAMD_SETTING, quoted(text) + " has no port from 1 to 65535");
        }
        scan.port = port;
    }
    // Runs after the split, so it sees the host without its port.
    if (!isServerHost(scan.host)) {
        settings.refuse(SPAMD_SETTING, quoted(text) + " is not host[:port]");
    }
}

void rspamdServer(const SettingReader& settings, ContentScanSettings& scan) {
    const std::string text = settings.text(RSPAMD_SETTING);
    std::optional<https::Url> url =
        https::parseUrl(text, {.plainHttp = true, .defaultPort = RSPAMD_DEFAULT_PORT});
    if (!url) {
        settings.refuse(RSPAMD_SETTING, quoted(text) + " is not an http:// or https:// URL");
    }
    if (url->tls && !tls::available()) {
        settings.refuse(RSPAMD_SETTING, "this build has no TLS to reach it with");
    }
    // rspamd answers the check on its own path; a URL of the host alone means it.
    if (url->target == "/") {
        url->target = "/checkv2";
    }
    scan.url = std::move(*url);
    if (settings.isSet(RSPAMD_PASSWORD_FILE_SETTING)) {
        scan.password = settings.secretFile(RSPAMD_PASSWORD_FILE_SETTING);
    }
}

}  // namespace

std::optional<ContentScanSettings> contentScanFromSettings(const SettingReader& settings) {
    const bool spamd = settings.isSet(SPAMD_SETTING);
    const bool rspamd = settings.isSet(RSPAMD_SETTING);
    if (!spamd && !rspamd) {
        // The link limit is absent from this list because it is valid without a scanner.
        for (const char* name : {RSPAMD_PASSWORD_FILE_SETTING, SPAM_SCORE_SETTING,
                                 SPAM_ACTION_SETTING, SPAM_UNAVAILABLE_SETTING}) {
            if (settings.isSet(name)) {
                settings.refuse(name, "set without FORMLETTER_SPAMD or FORMLETTER_RSPAMD");
            }
        }
        return std::nullopt;
    }
    if (spamd && rspamd) {
        settings.refuse(RSPAMD_SETTING, "set with FORMLETTER_SPAMD: one scanner at a time");
    }
    ContentScanSettings scan;
    if (spamd) {
        spamdServer(settings, scan);
        // spamd's branch has no use for a password, so a file set for it is reported rather than
        // silently dropped.
        if (settings.isSet(RSPAMD_PASSWORD_FILE_SETTING)) {
            settings.refuse(RSPAMD_PASSWORD_FILE_SETTING, "set without FORMLETTER_RSPAMD");
        }
    } else {
        scan.scanner = ContentScanSettings::Scanner::rspamd;
        rspamdServer(settings, scan);
    }
    if (settings.isSet(SPAM_SCORE_SETTING)) {
        scan.minScore = scoreOf(settings, settings.text(SPAM_SCORE_SETTING));
    }
    // "refuse" is accepted but changes nothing, since the result starts with that action.
    if (settings.isSet(SPAM_ACTION_SETTING)) {
        const std::string action = settings.text(SPAM_ACTION_SETTING);
        if (action == "tag") {
            scan.action = ContentScanSettings::Action::tag;
        } else if (action != "refuse") {
            settings.refuse(SPAM_ACTION_SETTING, quoted(action) + " is not refuse or tag");
        }
    }
    if (settings.isSet(SPAM_UNAVAILABLE_SETTING)) {
        const std::string unavailable = settings.text(SPAM_UNAVAILABLE_SETTING);
        if (unavailable == "spool") {
            // Unscanned mail needs a spool to be kept in. Only the setting's presence is tested
            // here, not its value.
            if (!settings.isSet(SPOOL_SETTING)) {
                settings.refuse(SPAM_UNAVAILABLE_SETTING, "spool without FORMLETTER_SPOOL");
            }
            scan.spoolsUnscanned = true;
        } else if (unavailable != "refuse") {
            settings.refuse(SPAM_UNAVAILABLE_SETTING,
                            quoted(unavailable) + " is not refuse or spool");
        }
    }
    return scan;
}

std::optional<std::uint64_t> maxLinksFromSettings(const SettingReader& settings) {
    // Asked first because count would turn an absent setting into its fallback 0, which is a real
    // limit, whereas none means no limit.
    if (!settings.isSet(MAX_LINKS_SETTING)) {
        return std::nullopt;
    }
    return settings.count(MAX_LINKS_SETTING, 0);
}
