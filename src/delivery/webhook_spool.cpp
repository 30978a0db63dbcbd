/*
 * Turns a webhook call that failed but may pass later into a spool record, and makes the kept call
 * again from it. postOrQueue posts first and keeps a record only for an outcome of kind mayPass,
 * while retryWebhook reads payload and id back from the record and hands them to the same
 * postWebhook. Both ends must agree on the record's shape.
 */
#include "delivery/webhook_spool.hpp"

#include <utility>

#include "delivery/spool.hpp"

namespace delivery {

SpoolRecord webhookRecord(std::string_view payload, const mail::Message& mail, std::int64_t now,
                          std::string reason) {
    std::vector<std::string> fields{"Message-ID: " + std::string(mail.messageId()) + "\r\n"};
    // The call that just failed counts as the first try, so tries starts at 1 and the next one
    // waits the back-off for 1.
    return {.server = std::string(WEBHOOK_SERVER),
            .firstTry = now,
            .nextTry = now + backOffSeconds(1),
            .tries = 1,
            .lastReason = std::move(reason),
            .message = mail::Message("", mail.recipients(), std::move(fields),
                                     std::string(payload) + "\r\n")};
}

std::string WebhookResult::logText(std::string_view id) const {
    const std::string named(id);
    if (outcome.kind == WebhookOutcome::Kind::delivered) {
        return "The webhook took " + named + ".";
    }
    return "The webhook did not take " + named +
           (queued ? "; the call is queued, and the mail goes all the same."
                   : "; the mail goes all the same.");
}

WebhookResult postOrQueue(const WebhookSettings& settings, const SpoolSettings* spool,
                          std::string_view payload, const mail::Message& mail, std::int64_t now,
                          Deadline deadline) noexcept {
    WebhookResult result{postWebhook(settings, payload, mail.messageId(), now, deadline)};
    if (spool == nullptr || result.outcome.kind != WebhookOutcome::Kind::mayPass) {
        return result;
    }
    try {
        const std::string notKept =
            Spool(*spool).keep(webhookRecord(payload, mail, now, result.outcome.reason));
        // keep answers with an empty text on success, else with the reason.
        result.queued = notKept.empty();
        if (!result.queued) {
            result.outcome.reason += "; not queued: " + notKept;
        }
    } catch (...) {
        result.outcome.reason += "; not queued: no memory for the record";
    }
    return result;
}

WebhookOutcome retryWebhook(const WebhookSettings& settings, const SpoolRecord& record,
                            std::int64_t now, Deadline deadline) noexcept {
    std::string_view payload = record.message.body();
    // Takes off the CR LF that webhookRecord put after the payload, so that the same bytes are
    // posted again; a body under two bytes becomes empty.
    payload.remove_suffix(payload.size() >= 2 ? 2 : payload.size());
    return postWebhook(settings, payload, record.message.messageId(), now, deadline);
}

}  // namespace delivery
