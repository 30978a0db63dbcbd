#include "settings/webhook_settings.hpp"

#include <string>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "net/host_literal.hpp"
#include "net/tls.hpp"
#include "settings/proxy_settings.hpp"
#include "settings/setting_reader.hpp"

namespace {

using Format = WebhookSettings::Format;

Format formatOf(const SettingReader& settings) {
    const std::string name = settings.text(WEBHOOK_FORMAT_SETTING);
    if (name.empty() || name == "json") {
        return Format::json;
    }
    if (name == "slack") {
        return Format::slack;
    }
    if (name == "discord") {
        return Format::discord;
    }
    settings.refuse(WEBHOOK_FORMAT_SETTING, quoted(name) + " is not json, slack or discord");
}

// The HMAC key that the secret's line stands for.
std::string keyOf(const SettingReader& settings, const std::string& line) {
    // A line without the prefix is the key byte for byte; with it, the rest is decoded, so
    // "whsec_Zm9v" gives the three bytes "foo".
    constexpr std::string_view prefix = "whsec_";
    if (!line.starts_with(prefix)) {
        return line;
    }
    std::optional<std::string> key = base64::decoded(std::string_view(line).substr(prefix.size()));
    // An empty key must not get through: an empty signingKey means that the calls go unsigned.
    if (!key || key->empty()) {
        settings.refuse(WEBHOOK_SECRET_FILE_SETTING, "the whsec_ secret is not base64");
    }
    return std::move(*key);
}

}  // namespace

bool isNearHost(std::string_view host) noexcept {
    if (equalIgnoringCase(host, "localhost")) {
        return true;
    }
    const std::string_view inside = host_literal::bracketedIpv6(host);
    unsigned char bytes[16] = {};
    const int size = host_literal::addressBytes(inside.empty() ? host : inside, bytes);
    // A host that gives neither 4 nor 16 bytes falls through to false, so a name other than
    // localhost is not near, even if it resolves to a private address.
    if (size == 4) {
        // The mask keeps the second byte's upper four bits: 172.31.x.x gives 16 and matches,
        // 172.32.x.x gives 32 and does not.
        return bytes[0] == 127 || bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
               (bytes[0] == 192 && bytes[1] == 168) || (bytes[0] == 169 && bytes[1] == 254);
    }
    if (size == 16) {
        bool loopback = bytes[15] == 1;
        for (int i = 0; i < 15; ++i) {
            loopback = loopback && bytes[i] == 0;
        }
        // Masking with 0xFE lets both fc and fd through for fc00::/7; masking with 0xC0 takes fe80
        // to febf for fe80::/10.
        return loopback || (bytes[0] & 0xFE) == 0xFC ||
               (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
    }
    return false;
}

std::optional<WebhookSettings> webhookFromSettings(const SettingReader& settings) {
    if (!settings.isSet(WEBHOOK_URL_SETTING)) {
        for (const char* other :
             {WEBHOOK_FORMAT_SETTING, WEBHOOK_SECRET_FILE_SETTING, WEBHOOK_CA_SETTING}) {
            if (settings.isSet(other)) {
                settings.refuse(other, "set without FORMLETTER_WEBHOOK_URL");
            }
        }
        return std::nullopt;
    }
    WebhookSettings webhook;
    const std::string text = settings.text(WEBHOOK_URL_SETTING);
    std::optional<https::Url> url = https::parseUrl(text, {.plainHttp = true});
    // The URL's path may be the secret: a reason names its host alone.
    if (!url) {
        settings.refuse(WEBHOOK_URL_SETTING, "not an https:// URL with a host");
    }
    if (!url->tls && !isNearHost(url->host)) {
        settings.refuse(WEBHOOK_URL_SETTING,
                        "plain http:// goes only to a loopback or private "
                        "address, not to " +
                            url->host);
    }
    if (url->tls && !tls::available()) {
        settings.refuse(WEBHOOK_URL_SETTING, "this build has no TLS to reach it with");
    }
    webhook.url = std::move(*url);
    webhook.format = formatOf(settings);
    if (settings.isSet(WEBHOOK_SECRET_FILE_SETTING)) {
        if (webhook.format != Format::json) {
            settings.refuse(WEBHOOK_SECRET_FILE_SETTING, "only the json format is signed");
        }
        webhook.signingKey = keyOf(settings, settings.secretFile(WEBHOOK_SECRET_FILE_SETTING));
    }
    webhook.caFile = settings.certificateFile(WEBHOOK_CA_SETTING);
    // The host is read from webhook.url because `url` has been moved from by now.
    webhook.proxy = proxyFromSettings(settings, webhook.url.host);
    return webhook;
}
