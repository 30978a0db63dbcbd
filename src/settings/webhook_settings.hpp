// The webhook: a second destination for each submission beside the mail, posted once the
// mail has gone or been queued (delivery/webhook.hpp). The settings:
//   FORMLETTER_WEBHOOK_URL          the https:// URL posted to; plain http:// only to a
//                                   loopback or private address, for a service on the same
//                                   host or network
//   FORMLETTER_WEBHOOK_FORMAT       json (the default), slack or discord
//   FORMLETTER_WEBHOOK_SECRET_FILE  for json: the file whose first line is the signing secret,
//                                   "whsec_" and base64 as Standard Webhooks writes it, or the
//                                   secret's bytes as they stand
//   FORMLETTER_WEBHOOK_CA           a PEM file of certificates to trust in place of the system's
// and the proxy of settings/proxy_settings.hpp. Neither the secret nor the URL's path (Slack's
// and Discord's URLs are secrets of their own) is ever part of an error's text or log detail.
#pragma once

#include <optional>
#include <string>

#include "http/https_client.hpp"

class SettingReader;

inline constexpr const char* WEBHOOK_URL_SETTING = "FORMLETTER_WEBHOOK_URL";
inline constexpr const char* WEBHOOK_FORMAT_SETTING = "FORMLETTER_WEBHOOK_FORMAT";
inline constexpr const char* WEBHOOK_SECRET_FILE_SETTING = "FORMLETTER_WEBHOOK_SECRET_FILE";
inline constexpr const char* WEBHOOK_CA_SETTING = "FORMLETTER_WEBHOOK_CA";

// The call, from the connection to the end of the answer, takes at most this long, and no
// longer than the request has left.
inline constexpr int WEBHOOK_CALL_LIMIT_MS = 10000;
// The largest answer body read.
inline constexpr std::size_t MAX_WEBHOOK_ANSWER_SIZE = 64 * 1024;

struct WebhookSettings {
    enum class Format { json, slack, discord };
    https::Url url;
    Format format = Format::json;
    std::string signingKey;             // the HMAC key's bytes; empty: the calls go unsigned
    std::string caFile;                 // empty: the system's store
    std::optional<https::Proxy> proxy;  // none: straight to the receiver
};

// The webhook the settings describe, or none when FORMLETTER_WEBHOOK_URL is not set. Raises
// the settings error (settings/setting_reader.hpp: "The operator settings are not valid.",
// 500, the setting and the reason in the log detail) for a URL that is neither https:// nor
// http:// to a loopback or private address, an unknown format, a secret file that breaks the
// secret file's rules or whose "whsec_" text is not base64, a secret for a format other than
// json, a CA file that holds no certificate, a proxy this program cannot use, a build without
// TLS for an https:// URL, or any of the others set without the URL.
std::optional<WebhookSettings> webhookFromSettings(const SettingReader& settings);

// Whether `host` (as a URL holds it, IPv6 in brackets) is "localhost" or an address of the
// loopback or a private range: 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16, ::1, fc00::/7
// and fe80::/10.
bool isNearHost(std::string_view host) noexcept;
