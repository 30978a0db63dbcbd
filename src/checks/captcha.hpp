// The CAPTCHA check: the token that the provider's widget put into the form is sent to the
// provider's siteverify endpoint, with the site's secret, before any mail server is
// contacted, and the form goes on only when the provider says a person solved it. Turnstile,
// hCaptcha and reCAPTCHA (v2 and v3) share that API. The settings:
//   FORMLETTER_CAPTCHA              turnstile, hcaptcha or recaptcha
//   FORMLETTER_CAPTCHA_SECRET_FILE  the file whose first line is the secret key
//   FORMLETTER_CAPTCHA_SITEKEY      the site key, which hCaptcha checks too
//   FORMLETTER_CAPTCHA_URL          an https:// endpoint in place of the provider's
//   FORMLETTER_CAPTCHA_CA           a PEM file of certificates to trust in place of the system's
//   FORMLETTER_CAPTCHA_HOSTNAMES    the host names that the answer's hostname must be one of
//   FORMLETTER_CAPTCHA_MIN_SCORE    the lowest score (reCAPTCHA v3) taken, 0 to 1; 0.5
//   FORMLETTER_CAPTCHA_ACTION       the action that the answer must name
// and HTTPS_PROXY or https_proxy, NO_PROXY or no_proxy, as curl reads them. Neither the secret
// nor the token is ever part of an error's text or log detail.
#pragma once

#include <string>
#include <string_view>

#include "base/deadline.hpp"
#include "settings/captcha_settings.hpp"

class ArgumentList;
class OperatorPolicy;

// Whether `name` is a field that a CAPTCHA widget posts: cf-turnstile-response,
// h-captcha-response or g-recaptcha-response. With a CAPTCHA set, none goes into the mail.
bool isCaptchaTokenField(const char* name) noexcept;

// The field that carries the provider's token.
const char* captchaTokenField(CaptchaSettings::Provider provider) noexcept;

// The request body: secret, response, remoteip (when `remoteAddress` is set and not empty)
// and, for hCaptcha with a site key, sitekey, each value form-encoded.
std::string siteverifyBody(const CaptchaSettings& settings, std::string_view token,
                           const char* remoteAddress);

// Judges the provider's answer. Raises CGIException "The spam check failed." (403) when
// success is false (the log detail names the error-codes) or the hostname, score or action is
// not what the settings ask; and "The spam check could not be made." (502) when the status is
// not 200, or the body is not a JSON object whose success is true or false.
void judgeSiteverifyAnswer(const CaptchaSettings& settings, int status, std::string_view body);

// Checks the form's token with the provider, as above, within CAPTCHA_CHECK_LIMIT_MS and
// before `deadline`, the name's lookup included. Raises "The spam check failed." (403) for a
// token that is missing, empty or larger than MAX_CAPTCHA_TOKEN_SIZE, without asking the
// provider; "The spam check could not be made." with 502 when the provider cannot be resolved
// or reached, TLS fails or the answer is too large or not HTTP, and with 504 when the time
// passes; and what judgeSiteverifyAnswer raises.
void checkCaptcha(const CaptchaSettings& settings, const ArgumentList& form,
                  const char* remoteAddress, Deadline deadline = {});

// Whether `name` stays out of the mail as a CAPTCHA's token field: a CAPTCHA is set and the
// name is one of the widgets' fields.
bool isTokenField(const OperatorPolicy& policy, const char* name) noexcept;
