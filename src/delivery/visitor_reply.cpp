/*
 * Has the ordinary builder make the reply, then takes its recipients, header fields and body into
 * a second message that is given an envelope sender of its own.
 */
#include "delivery/visitor_reply.hpp"

#include "mail/message_builder.hpp"

namespace delivery {

mail::Message visitorReply(const ReplySettings& reply, const std::string& sender,
                           const std::string& recipient, std::string_view inReplyTo,
                           std::string_view hostName) {
    mail::MessageBuilder builder;
    builder.setTo(recipient.c_str());
    builder.setFrom(sender.c_str());
    builder.setSubject(reply.subject.c_str());
    builder.setBody(reply.body.c_str(), mail::BODY_WRAP_WIDTH);
    builder.addField("Auto-Submitted: auto-replied\r\n");
    // With no Message-ID to answer, the field is left out rather than written without a value.
    if (!inReplyTo.empty()) {
        builder.addField("In-Reply-To: " + std::string(inReplyTo) + "\r\n");
    }
    mail::Message made = std::move(builder).finish(hostName);
    return mail::Message("", made.recipients(), made.headerFields(), made.body());
}

}  // namespace delivery
