#include "delivery/webhook_spool.hpp"

#include <utility>

namespace delivery {

SpoolRecord webhookRecord(std::string_view payload, const mail::Message& mail, std::int64_t now,
                          std::string reason) {
    std::vector<std::string> fields{"Message-ID: " + std::string(mail.messageId()) + "\r\n"};
    return {.server = std::string(WEBHOOK_SERVER),
            .firstTry = now,
            .nextTry = now + backOffSeconds(1),
            .tries = 1,
            .lastReason = std::move(reason),
            .message = mail::Message("", mail.recipients(), std::move(fields),
                                     std::string(payload) + "\r\n")};
}

WebhookOutcome retryWebhook(const WebhookSettings& settings, const SpoolRecord& record,
                            std::int64_t now, Deadline deadline) noexcept {
    std::string_view payload = record.message.body();
    payload.remove_suffix(payload.size() >= 2 ? 2 : payload.size());
    return postWebhook(settings, payload, record.message.messageId(), now, deadline);
}

}  // namespace delivery
