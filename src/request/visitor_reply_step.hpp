// The request's step that answers the visitor by mail (settings/reply_settings.hpp), once the
// submission has been mailed or queued: the permit (checks/reply_limit.hpp), the reply
// (delivery/visitor_reply.hpp), and its way out, in the submission's own session as a second
// transaction before QUIT, or into the spool beside the queued submission. The reply never
// changes the visitor's answer: whatever becomes of it, the step says so for the log alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/deadline.hpp"
#include "mail/message.hpp"
#include "mail/smtp_session.hpp"
#include "settings/policy.hpp"

// What became of the reply, for the operator's log: the line, and a detail or empty.
struct ReplyNote {
    std::string line;
    std::string detail;
};

// Where the reply goes, and how the submission went there.
struct ReplyRoute {
    const char* from = nullptr;  // the form's "From", null when it has none
    const mail::Message* submission = nullptr;
    std::string spoolServer;  // as the spool records the submission's server
    std::string shownServer;  // as the log names it
};

// Sends the reply through `session`, which has just taken the submission; a reply that a
// later try may pass is kept in the spool when there is one; one that fails otherwise is
// given back its count and the session is closed quietly, since the submission has gone.
// Null when the settings ask for no reply. Never raises.
std::optional<ReplyNote> replyInSession(const OperatorPolicy& policy, const ReplyRoute& route,
                                        SMTP& session, std::int64_t nowS,
                                        Deadline deadline) noexcept;

// Keeps the reply in the spool beside the submission that waits there after `reason`, for the
// delivery command to send. Null when the settings ask for no reply. Never raises.
std::optional<ReplyNote> replyQueued(const OperatorPolicy& policy, const ReplyRoute& route,
                                     const SpoolSettings& spool, const std::string& reason,
                                     std::int64_t nowS, Deadline deadline) noexcept;
