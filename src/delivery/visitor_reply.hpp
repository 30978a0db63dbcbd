// The reply to the visitor as a mail (settings/reply_settings.hpp): the operator's Subject and
// body, by the mail layer's own header and body rules, to the one address the checks allowed
// (checks/reply_limit.hpp). It is marked as the automatic answer it is (RFC 3834):
// "Auto-Submitted: auto-replied", and In-Reply-To naming the submission's Message-ID; From is
// the site's sender and nothing names the visitor's address but To, so no Reply-To. Its
// envelope has the null reverse-path (MAIL FROM:<>), as RFC 3834 asks of an automatic
// response: a reply that cannot be delivered then bounces to no one, so a mistyped address
// never starts a loop or fills the site's mailbox.
#pragma once

#include <string>
#include <string_view>

#include "mail/message.hpp"
#include "settings/reply_settings.hpp"

namespace delivery {

// The reply from `sender` to `recipient` (an address as mail::envelopeAddress writes it), its
// Message-ID naming `hostName`, answering the mail whose Message-ID is `inReplyTo`. Raises
// SMTPException "Invalid address." for an address that fails the check, or std::bad_alloc.
mail::Message visitorReply(const ReplySettings& reply, const std::string& sender,
                           const std::string& recipient, std::string_view inReplyTo,
                           std::string_view hostName);

}  // namespace delivery
