// A webhook call that may pass later, kept in the mail's spool (delivery/spool.hpp) for the
// delivery command to make again. The record is a spool record whose server is
// WEBHOOK_SERVER and whose message carries the mail's recipients, its Message-ID (the call's
// webhook-id, the same on every try, so that a receiver can drop a repeat) and, as its one
// body line, the payload exactly as first posted. Raises only std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/deadline.hpp"
#include "delivery/spool_record.hpp"
#include "delivery/webhook.hpp"
#include "settings/spool_settings.hpp"

namespace delivery {

// What `server` holds for a webhook call.
inline constexpr std::string_view WEBHOOK_SERVER = "webhook";

// The record of the call that posted `payload` (one line: the JSON writer escapes every line
// end) for `mail` and failed at `now` for `reason`.
SpoolRecord webhookRecord(std::string_view payload, const mail::Message& mail, std::int64_t now,
                          std::string reason);

// What became of a submission's call, as the log tells it.
struct WebhookResult {
    WebhookOutcome outcome;
    bool queued = false;  // the call waits in the spool
    // "The webhook took <id>." or "The webhook did not take <id>; ...": the log line's text,
    // whose detail is outcome.reason.
    std::string logText(std::string_view id) const;
};

// Posts `payload` for `mail`, as postWebhook does, and keeps a call that may pass later in
// `spool` when there is one (null: none); a call that the spool cannot keep says why in its
// reason. Never raises.
WebhookResult postOrQueue(const WebhookSettings& settings, const SpoolSettings* spool,
                          std::string_view payload, const mail::Message& mail, std::int64_t now,
                          Deadline deadline) noexcept;

// Makes the kept call again, with the same payload and webhook-id, signed afresh at `now`.
WebhookOutcome retryWebhook(const WebhookSettings& settings, const SpoolRecord& record,
                            std::int64_t now, Deadline deadline) noexcept;

}  // namespace delivery
