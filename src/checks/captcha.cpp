/*
 * Asks a CAPTCHA provider whether the form's token is good, and lets the form go on simply by
 * returning; each other outcome is an exception. checkCaptcha finds the token in the field of the
 * provider set, turns away a missing or oversized one by itself, posts the body that
 * siteverifyBody builds and hands the answer to judgeSiteverifyAnswer. Two endings are kept apart
 * throughout: checkFailed when the token or the answer speaks against the visitor, checkNotMade
 * when no usable answer came.
 */
#include "checks/captcha.hpp"

#include <cstring>
#include <string>

#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "cgi/form.hpp"
#include "checks/spam_check.hpp"
#include "settings/policy.hpp"

namespace {

using Provider = CaptchaSettings::Provider;

// For a check that was made and went against the visitor. The detail may quote the provider's
// words or a field's name, but not the token.
[[noreturn]] void checkFailed(const std::string& detail) {
    refuseAsSpam("CAPTCHA: " + detail);
}

// For a check without a usable answer, which says nothing about the visitor. The failure is a bad
// gateway unless the caller passes another, as checkCaptcha does for a time-out.
[[noreturn]] void checkNotMade(const std::string& detail, Failure failure = Failure::badGateway) {
    spamCheckNotMade("CAPTCHA: " + detail, failure);
}

bool isSet(const char* text) noexcept {
    return text != nullptr && *text != '\0';
}

// The bytes that URL encoding leaves as they are. Written as ASCII ranges, so the locale has no
// say.
bool isUnreserved(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Adds one name=value pair. An empty body marks the first pair, which gets no '&'. Only the value
// is encoded, so the name must need no encoding: the value "a b&c" goes as "a%20b%26c", and its
// '&' cannot start another field.
void appendField(std::string& body, const char* name, std::string_view value) {
    if (!body.empty()) {
        body += '&';
    }
    body += name;
    body += '=';
    for (const char c : value) {
        if (isUnreserved(c)) {
            body += c;
        } else {
            // A char may be signed; without the cast a byte of a UTF-8 sequence could reach
            // appendHex as a negative number.
            const auto byte = static_cast<unsigned char>(c);
            body += '%';
            appendHex(body, byte);
        }
    }
}

// The provider's error-codes, joined for the log: they are the provider's words, never ours.
std::string errorCodesOf(const json::Value& answer) {
    // Entries that are not strings are skipped, and a missing list is no fault of its own, since
    // this only words a refusal already decided.
    std::string codes;
    if (const json::Value* list = answer.member("error-codes"); list && list->array()) {
        for (const json::Value& code : *list->array()) {
            if (const std::string* text = code.string()) {
                codes += (codes.empty() ? "" : ", ") + *text;
            }
        }
    }
    return codes.empty() ? "no error-codes" : "error-codes " + codes;
}

}  // namespace

bool isCaptchaTokenField(const char* name) noexcept {
    return std::strcmp(name, "cf-turnstile-response") == 0 ||
           std::strcmp(name, "h-captcha-response") == 0 ||
           std::strcmp(name, "g-recaptcha-response") == 0;
}

const char* captchaTokenField(Provider provider) noexcept {
    switch (provider) {
        case Provider::hcaptcha:
            return "h-captcha-response";
        case Provider::recaptcha:
            return "g-recaptcha-response";
        // Turnstile leaves the switch for the return at the end, so a value is returned on each
        // path.
        case Provider::turnstile:
            break;
    }
    return "cf-turnstile-response";
}

std::string siteverifyBody(const CaptchaSettings& settings, std::string_view token,
                           const char* remoteAddress) {
    std::string body;
    appendField(body, "secret", settings.secret);
    appendField(body, "response", token);
    if (isSet(remoteAddress)) {
        appendField(body, "remoteip", remoteAddress);
    }
    if (settings.provider == Provider::hcaptcha && !settings.siteKey.empty()) {
        appendField(body, "sitekey", settings.siteKey);
    }
    return body;
}

void judgeSiteverifyAnswer(const CaptchaSettings& settings, int status, std::string_view body) {
    // The status is judged before the body, so an error page is reported by its status and not as
    // bad JSON.
    if (status != 200) {
        checkNotMade("the provider answered with the HTTP status " + std::to_string(status));
    }
    json::Value answer;
    try {
        answer = json::read(body, {.maxSize = MAX_CAPTCHA_ANSWER_SIZE});
    } catch (const JSONException& error) {
        checkNotMade(std::string("the answer is not valid JSON: ") + error.getMessage());
    }
    const json::Value* success = answer.member("success");
    // This asks whether success is a boolean at all; the next test, dereferenced, asks for its
    // value. A success of "true" in quotes ends here as a check not made, a plain false below as a
    // refusal.
    if (success == nullptr || !success->boolean()) {
        checkNotMade("the answer is not an object with a true or false success");
    }
    if (!*success->boolean()) {
        checkFailed("the provider refused the token: " + errorCodesOf(answer));
    }
    if (!settings.hostnames.empty()) {
        const json::Value* hostname = answer.member("hostname");
        const std::string* name = hostname ? hostname->string() : nullptr;
        const bool listed = name != nullptr && listHoldsIgnoringCase(settings.hostnames, *name);
        if (!listed) {
            checkFailed(name ? "the hostname " + *name + " is not listed" : "no hostname");
        }
    }
    // An answer without a score passes, whatever minScore says, since not every provider sends
    // one. A score equal to minScore passes too: with 0.5 set, 0.5 is taken and 0.4 refused.
    if (const json::Value* score = answer.member("score")) {
        if (!score->number()) {
            checkNotMade("the answer's score is not a number");
        }
        if (*score->number() < settings.minScore) {
            checkFailed("the score " + *score->numberText() + " is below the lowest taken");
        }
    }
    // Unlike the hostname, the action is compared byte for byte, letter case included. With no
    // action set, the answer's own is not looked at.
    if (!settings.action.empty()) {
        const json::Value* action = answer.member("action");
        const std::string* name = action ? action->string() : nullptr;
        if (name == nullptr || *name != settings.action) {
            checkFailed(name ? "the action " + *name + " is not the one asked for" : "no action");
        }
    }
}

void checkCaptcha(const CaptchaSettings& settings, const ArgumentList& form,
                  const char* remoteAddress, Deadline deadline) {
    const char* field = captchaTokenField(settings.provider);
    // A missing field and an empty one both become an empty token, and so get the same refusal.
    const std::string_view token = form.contains(field) ? form.value(field) : "";
    if (token.empty()) {
        checkFailed(std::string("the form carries no ") + field);
    }
    if (token.size() > MAX_CAPTCHA_TOKEN_SIZE) {
        checkFailed(std::string("the form's ") + field + " is longer than any token");
    }
    const std::string body = siteverifyBody(settings, token, remoteAddress);
    https::Post request;
    request.url = settings.endpoint;
    request.contentType = "application/x-www-form-urlencoded";
    request.body = body;
    request.caFile = settings.caFile.empty() ? nullptr : settings.caFile.c_str();
    request.proxy = settings.proxy ? &*settings.proxy : nullptr;
    // The check's own limit and the caller's deadline both hold: the earlier one counts.
    request.deadline =
        Deadline::in(std::chrono::milliseconds(CAPTCHA_CHECK_LIMIT_MS)).earlier(deadline).at();
    request.maxAnswerBody = MAX_CAPTCHA_ANSWER_SIZE;
    https::Answer answer;
    try {
        answer = https::post(request);
    } catch (const SocketException& error) {
        // The log detail is preferred, then the message, then a fixed word, as either pointer may
        // be null. Only a time-out keeps its own failure; the others become a bad gateway.
        const char* detail = error.logDetail();
        checkNotMade(detail               ? detail
                     : error.getMessage() ? error.getMessage()
                                          : "failed",
                     error.failure() == Failure::gatewayTimeout ? Failure::gatewayTimeout
                                                                : Failure::badGateway);
    }
    judgeSiteverifyAnswer(settings, answer.status, answer.body);
}

bool isTokenField(const OperatorPolicy& policy, const char* name) noexcept {
    return policy.captcha() != nullptr && isCaptchaTokenField(name);
}
