// The CAPTCHA check's settings (checks/captcha.hpp). The token that the provider's widget put into
// the form is sent to the provider's siteverify endpoint, with the site's secret, before any mail
// server is contacted, and the form goes on only when the provider says a person solved it.
// Turnstile, hCaptcha and reCAPTCHA (v2 and v3) share that API. The settings:
//   FORMLETTER_CAPTCHA              turnstile, hcaptcha or recaptcha
//   FORMLETTER_CAPTCHA_SECRET_FILE  the file whose first line is the secret key
//   FORMLETTER_CAPTCHA_SITEKEY      the site key, which hCaptcha checks too
//   FORMLETTER_CAPTCHA_URL          an https:// endpoint in place of the provider's
//   FORMLETTER_CAPTCHA_CA           a PEM file of certificates to trust in place of the system's
//   FORMLETTER_CAPTCHA_HOSTNAMES    the host names that the answer's hostname must be one of
//   FORMLETTER_CAPTCHA_MIN_SCORE    the lowest score (reCAPTCHA v3) taken, 0 to 1; 0.5
//   FORMLETTER_CAPTCHA_ACTION       the action that the answer must name
// and the proxy of settings/proxy_settings.hpp. Neither the secret
// nor the token is ever part of an error's text or log detail.
#pragma once

#include <optional>
#include <string>

#include "http/https_client.hpp"

class SettingReader;

inline constexpr const char* CAPTCHA_SETTING = "FORMLETTER_CAPTCHA";
inline constexpr const char* CAPTCHA_SECRET_FILE_SETTING = "FORMLETTER_CAPTCHA_SECRET_FILE";
inline constexpr const char* CAPTCHA_SITEKEY_SETTING = "FORMLETTER_CAPTCHA_SITEKEY";
inline constexpr const char* CAPTCHA_URL_SETTING = "FORMLETTER_CAPTCHA_URL";
inline constexpr const char* CAPTCHA_CA_SETTING = "FORMLETTER_CAPTCHA_CA";
inline constexpr const char* CAPTCHA_HOSTNAMES_SETTING = "FORMLETTER_CAPTCHA_HOSTNAMES";
inline constexpr const char* CAPTCHA_MIN_SCORE_SETTING = "FORMLETTER_CAPTCHA_MIN_SCORE";
inline constexpr const char* CAPTCHA_ACTION_SETTING = "FORMLETTER_CAPTCHA_ACTION";

// The longest token taken; the providers' own are well under it.
inline constexpr std::size_t MAX_CAPTCHA_TOKEN_SIZE = 2048;
// The whole check, from the connection to the end of the answer, takes at most this long.
inline constexpr int CAPTCHA_CHECK_LIMIT_MS = 10000;
// The largest answer body taken.
inline constexpr std::size_t MAX_CAPTCHA_ANSWER_SIZE = 64 * 1024;

struct CaptchaSettings {
    enum class Provider { turnstile, hcaptcha, recaptcha };
    Provider provider = Provider::turnstile;
    std::string secret;
    std::string siteKey;
    https::Url endpoint;
    std::string caFile;     // empty: the system's store
    std::string hostnames;  // empty: any hostname
    double minScore = 0.5;
    std::string action;                 // empty: any action
    std::optional<https::Proxy> proxy;  // none: straight to the endpoint
};

// The check the settings describe, or none when neither FORMLETTER_CAPTCHA nor its secret
// file is set. Raises the settings error (settings/setting_reader.hpp: "The operator settings
// are not valid.", 500, the setting and the reason in the log detail) for an unknown provider,
// one of the two without the other, a secret file that breaks its kind's rules, a URL that is
// not https://, a CA file that holds no certificate, a score that is not a decimal number from
// 0 to 1, a proxy this program cannot use, or a build without TLS.
std::optional<CaptchaSettings> captchaFromSettings(const SettingReader& settings);
