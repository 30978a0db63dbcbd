// The webhook as a destination: one POST of a submission's payload (delivery/webhook_payload.hpp)
// to the operator's URL, signed as Standard Webhooks defines it when a secret is set, within
// WEBHOOK_CALL_LIMIT_MS and what is left of the request's deadline. One call with
// Content-Type: application/json and User-Agent: formletter/<version>; no redirect is
// followed; the answer is read to at most 64 KiB; a 2xx is success. Nothing here raises: the
// caller gets what happened, for its log, and decides whether the call waits in the spool
// (delivery/webhook_spool.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/deadline.hpp"
#include "settings/webhook_settings.hpp"

namespace delivery {

// The three headers of a signed call, each ended by CR LF: webhook-id (`id`),
// webhook-timestamp (`unixTime`) and webhook-signature, "v1," and the base64 of HMAC-SHA-256
// under `key` over id "." timestamp "." body.
std::string signatureHeaders(std::string_view key, std::string_view id, std::int64_t unixTime,
                             std::string_view body);

struct WebhookOutcome {
    enum class Kind {
        delivered,  // a 2xx
        mayPass,    // no connection, no answer in time, a broken answer, 429 or 5xx
        refused,    // any other status: a try again would get the same
    };
    Kind kind = Kind::delivered;
    // For the log: "<status>" or what went wrong, naming the receiver's host, never its path.
    std::string reason;
};

// Posts `body` (the payload of the settings' format) as the message `messageId`, stamped with
// `unixTime`.
WebhookOutcome postWebhook(const WebhookSettings& settings, std::string_view body,
                           std::string_view messageId, std::int64_t unixTime,
                           Deadline deadline) noexcept;

}  // namespace delivery
