#include "request/visitor_reply_step.hpp"

#include <optional>

#include "checks/content_scan.hpp"
#include "checks/reply_limit.hpp"
#include "delivery/spool.hpp"
#include "delivery/visitor_reply.hpp"

namespace {

std::string reasonOf(const Exception& error) {
    return error.getMessage() != nullptr ? error.getMessage() : "";
}

// "Reply as <Message-ID>, <size> bytes": never the visitor's address, which the state does
// not keep either.
std::string replyLine(const mail::Message& reply) {
    return "Reply as " + std::string(reply.messageId()) + ", " + std::to_string(reply.size()) +
           " bytes";
}

// The permit and the reply, or the note that says why there is none.
struct Prepared {
    ReplyPermit permit;
    std::optional<mail::Message> reply;
    std::optional<ReplyNote> note;
};

Prepared prepare(const OperatorPolicy& policy, const ReplyRoute& route, const std::string& hostName,
                 std::int64_t nowS, Deadline deadline) {
    Prepared prepared;
    const ReplySettings* settings = policy.reply();
    if (settings == nullptr) {
        return prepared;
    }
    // A form that the content scan tagged goes to the owner to sort, not back to its sender.
    if (isTaggedAsSpam(*route.submission)) {
        prepared.note = ReplyNote{"No reply: the content scan tagged the form as spam.", ""};
        return prepared;
    }
    prepared.permit = permitReply(*policy.state(), *settings, route.from, nowS * 1000, deadline);
    if (!prepared.permit.count) {
        prepared.note = ReplyNote{"No reply: " + prepared.permit.whyNot + ".", ""};
        return prepared;
    }
    prepared.reply = delivery::visitorReply(*settings, policy.sender(), prepared.permit.recipient,
                                            route.submission->messageId(), hostName);
    return prepared;
}

// Keeps the reply in the spool; the note says whether it went there.
ReplyNote keep(const OperatorPolicy& policy, const ReplyRoute& route, const SpoolSettings& spool,
               const Prepared& prepared, const std::string& reason, std::int64_t nowS,
               Deadline deadline) {
    const delivery::SpoolRecord record{.server = route.spoolServer,
                                       .firstTry = nowS,
                                       .nextTry = nowS + delivery::backOffSeconds(1),
                                       .tries = 1,
                                       .lastReason = reason,
                                       .message = *prepared.reply};
    const std::string notKept = delivery::Spool(spool).keep(record);
    if (notKept.empty()) {
        return {
            replyLine(*prepared.reply) + ", queued for " + route.shownServer + " after: " + reason,
            ""};
    }
    const std::string stays = giveBackReply(*policy.state(), prepared.permit, deadline);
    return {replyLine(*prepared.reply) + ", not sent: " + reason,
            "not queued: " + notKept + (stays.empty() ? "" : "; " + stays)};
}

}  // namespace

std::optional<ReplyNote> replyInSession(const OperatorPolicy& policy, const ReplyRoute& route,
                                        SMTP& session, std::int64_t nowS,
                                        Deadline deadline) noexcept {
    try {
        Prepared prepared = prepare(policy, route, session.localName(), nowS, deadline);
        if (!prepared.reply) {
            return prepared.note;
        }
        try {
            session.send(*prepared.reply);
            return ReplyNote{
                replyLine(*prepared.reply) + ", accepted by " + route.shownServer + ".", ""};
        } catch (const Exception& failure) {
            // The submission has gone: the session's end must not turn into the visitor's error.
            try {
                session.quit();
            } catch (...) {
            }
            const std::string reason = reasonOf(failure);
            const SpoolSettings* spool = policy.spool();
            if (spool != nullptr && failure.later() == Later::mayPass) {
                return keep(policy, route, *spool, prepared, reason, nowS, deadline);
            }
            const std::string stays = giveBackReply(*policy.state(), prepared.permit, deadline);
            std::string detail = failure.logDetail() != nullptr ? failure.logDetail() : "";
            if (!stays.empty()) {
                detail += (detail.empty() ? "" : "; ") + stays;
            }
            return ReplyNote{replyLine(*prepared.reply) + ", not sent: " + reason, detail};
        }
    } catch (...) {
        return ReplyNote{"No reply: it could not be made.", ""};
    }
}

std::optional<ReplyNote> replyQueued(const OperatorPolicy& policy, const ReplyRoute& route,
                                     const SpoolSettings& spool, const std::string& reason,
                                     std::int64_t nowS, Deadline deadline) noexcept {
    try {
        Prepared prepared =
            prepare(policy, route, SMTP::greetingNameFor(policy.greetingName()), nowS, deadline);
        if (!prepared.reply) {
            return prepared.note;
        }
        return keep(policy, route, spool, prepared, reason, nowS, deadline);
    } catch (...) {
        return ReplyNote{"No reply: it could not be made.", ""};
    }
}
