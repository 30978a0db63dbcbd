/*
 * Makes one POST and turns what comes of it into a WebhookOutcome, errors of the client included.
 * When a key is set, signatureHeaders() signs the very id, time and body that the call carries, so
 * none of them may change between signing and posting.
 */
#include "delivery/webhook.hpp"

#include <chrono>

#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/sha256.hpp"
#include "http/https_client.hpp"

namespace delivery {

std::string signatureHeaders(std::string_view key, std::string_view id, std::int64_t unixTime,
                             std::string_view body) {
    const std::string stamp = std::to_string(unixTime);
    std::string signed_;
    // The 2 is for the two dots: id "m1", time 1700000000 and body "{}" make "m1.1700000000.{}", 2
    // + 10 + 2 + 2 = 16 bytes.
    signed_.reserve(id.size() + stamp.size() + body.size() + 2);
    signed_.append(id).append(".").append(stamp).append(".").append(body);
    const sha256::Digest mac = sha256::hmac(key, signed_);
    const std::string_view macBytes(reinterpret_cast<const char*>(mac.data()), mac.size());
    return "webhook-id: " + std::string(id) + "\r\nwebhook-timestamp: " + stamp +
           "\r\nwebhook-signature: v1," + base64::encoded(macBytes) + "\r\n";
}

WebhookOutcome postWebhook(const WebhookSettings& settings, std::string_view body,
                           std::string_view messageId, std::int64_t unixTime,
                           Deadline deadline) noexcept {
    using Kind = WebhookOutcome::Kind;
    const std::string host = settings.url.host;
    try {
        // The call's own limit can shorten the time that the request has left, but not extend it.
        const Deadline end =
            deadline.earlier(Deadline::in(std::chrono::milliseconds(WEBHOOK_CALL_LIMIT_MS)));
        if (end.passed()) {
            // Nothing has been sent at this point, so a later try may still succeed.
            return {Kind::mayPass, host + ": no time was left for the call"};
        }
        const std::string headers =
            settings.signingKey.empty()
                ? std::string()
                : signatureHeaders(settings.signingKey, messageId, unixTime, body);
        https::Post post;
        post.url = settings.url;
        post.contentType = "application/json";
        post.body = body;
        // The pointers to the CA file and the proxy lead into `settings`, which outlives the call;
        // null means that the setting is absent.
        post.caFile = settings.caFile.empty() ? nullptr : settings.caFile.c_str();
        post.proxy = settings.proxy ? &*settings.proxy : nullptr;
        post.deadline = end.at();
        post.maxAnswerBody = MAX_WEBHOOK_ANSWER_SIZE;
        post.extraHeaders = headers;
        post.userAgent = "formletter/" PROGRAM_VERSION;
        const https::Answer answer = https::post(post);
        const std::string status =
            host + " answered with the HTTP status " + std::to_string(answer.status);
        if (answer.status >= 200 && answer.status <= 299) {
            return {Kind::delivered, status};
        }
        // Tested before the refusal below, which takes the rest: 429 and 503 may pass, while 302
        // and 404 are refused.
        if (answer.status == 429 || answer.status >= 500) {
            return {Kind::mayPass, status};
        }
        return {Kind::refused, status};
    } catch (const Exception& error) {
        // The client's details name the host and port and what failed, never the target.
        return {Kind::mayPass, error.reasonText()};
    } catch (...) {
        // Reached by what is not an Exception, such as std::bad_alloc; it says nothing about the
        // receiver, so the call may be tried again.
        return {Kind::mayPass, host + ": the call could not be made"};
    }
}

}  // namespace delivery
