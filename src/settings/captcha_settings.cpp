/*
 * Builds the CAPTCHA check's configuration, or none when neither the provider nor the secret file
 * is set. The pair is settled first, then the secret, TLS support and endpoint, and last the
 * optional restrictions and the proxy. Each step refuses by raising an error, so the first fault
 * in this order is the one reported and no half-filled result is returned.
 */
#include "settings/captcha_settings.hpp"

#include <string>

#include "base/text.hpp"
#include "net/tls.hpp"
#include "settings/proxy_settings.hpp"
#include "settings/setting_reader.hpp"

namespace {

using Provider = CaptchaSettings::Provider;

// Turnstile leaves the switch and takes the last return, which is also what a new enumerator
// without a case of its own would get.
const char* endpointOf(Provider provider) noexcept {
    switch (provider) {
        case Provider::hcaptcha:
            return "https://api.hcaptcha.com/siteverify";
        case Provider::recaptcha:
            return "https://www.google.com/recaptcha/api/siteverify";
        case Provider::turnstile:
            break;
    }
    return "https://challenges.cloudflare.com/turnstile/v0/siteverify";
}

Provider providerOf(const std::string& name) {
    if (name == "turnstile") {
        return Provider::turnstile;
    }
    if (name == "hcaptcha") {
        return Provider::hcaptcha;
    }
    if (name == "recaptcha") {
        return Provider::recaptcha;
    }
    refuseSetting(OPERATOR_SETTINGS_PAGE, CAPTCHA_SETTING,
                  quoted(name) + " is not turnstile, hcaptcha or recaptcha");
}

// Digits, optionally '.' and digits: a score from 0 to 1.
double scoreOf(std::string_view text) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    // Both "1" and "1." give an empty fraction, so the condition below looks at the dot as well to
    // accept the first and refuse the second.
    const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    const auto digitsOnly = [](std::string_view digits) {
        return digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // 2 lies outside the range and so marks text that is no number: "abc" keeps it and is refused
    // below, by the same test that refuses a parsed "1.5".
    double score = 2;
    if (!whole.empty() && digitsOnly(whole) && digitsOnly(fraction) &&
        (dot == std::string_view::npos || !fraction.empty())) {
        score = decimalFraction(text).value_or(2);
    }
    // Written as a negation because NaN fails every comparison and is therefore refused too.
    if (!(score >= 0 && score <= 1)) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, CAPTCHA_MIN_SCORE_SETTING,
                      quoted(text) + " is not a decimal number from 0 to 1");
    }
    return score;
}

}  // namespace

std::optional<CaptchaSettings> captchaFromSettings(const SettingReader& settings) {
    const bool named = settings.isSet(CAPTCHA_SETTING);
    const bool keyed = settings.isSet(CAPTCHA_SECRET_FILE_SETTING);
    if (!named && !keyed) {
        return std::nullopt;
    }
    if (!named) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, CAPTCHA_SECRET_FILE_SETTING,
                      "set without FORMLETTER_CAPTCHA");
    }
    CaptchaSettings captcha;
    captcha.provider = providerOf(settings.text(CAPTCHA_SETTING));
    // Checked after the provider's name, so a misspelt provider is reported ahead of a missing
    // secret file.
    if (!keyed) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, CAPTCHA_SETTING,
                      "set without FORMLETTER_CAPTCHA_SECRET_FILE");
    }
    captcha.secret = settings.secretFile(CAPTCHA_SECRET_FILE_SETTING);
    if (!tls::available()) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, CAPTCHA_SETTING,
                      "this build has no TLS to check it with");
    }
    const std::string url = settings.isSet(CAPTCHA_URL_SETTING) ? settings.text(CAPTCHA_URL_SETTING)
                                                                : endpointOf(captcha.provider);
    // The built-in endpoints pass through the same parser, so the host used for the proxy below
    // comes from one place.
    std::optional<https::Url> endpoint = https::parseUrl(url);
    if (!endpoint) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, CAPTCHA_URL_SETTING,
                      quoted(url) + " is not an https:// URL with a host");
    }
    captcha.endpoint = std::move(*endpoint);
    captcha.caFile = settings.certificateFile(CAPTCHA_CA_SETTING);
    captcha.siteKey = settings.text(CAPTCHA_SITEKEY_SETTING);
    captcha.hostnames = settings.text(CAPTCHA_HOSTNAMES_SETTING);
    captcha.action = settings.text(CAPTCHA_ACTION_SETTING);
    // Without the setting, minScore keeps the 0.5 it was constructed with.
    if (settings.isSet(CAPTCHA_MIN_SCORE_SETTING)) {
        captcha.minScore = scoreOf(settings.text(CAPTCHA_MIN_SCORE_SETTING));
    }
    // Needs the parsed endpoint's host, so it must come after the endpoint is stored.
    captcha.proxy = proxyFromSettings(settings, captcha.endpoint.host);
    return captcha;
}
