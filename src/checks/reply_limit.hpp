// Whether the visitor gets the reply (settings/reply_settings.hpp), and its count against
// FORMLETTER_REPLY_LIMIT. The reply goes to the form's "From", which must pass the address
// check and lie outside the site's own domains; the limit counts by address, kept in the
// state by the rate limits' one sliding window (checks/rate_limit.hpp), in the record "reply-"
// and the address's keyed hash (HMAC-SHA-256 under the settings' record key, in hexadecimal),
// so the state never holds an address. Two addresses that differ in the letter case of their
// domain are one address; the part before '@' counts as written, as RFC 5321 leaves it to
// the receiver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/deadline.hpp"
#include "checks/rate_limit.hpp"
#include "settings/reply_settings.hpp"

// The reply's way, or why it has none.
struct ReplyPermit {
    std::string recipient;               // the address as the envelope writes it
    std::optional<CountInRecord> count;  // none: no reply, for `whyNot`
    std::string whyNot;                  // for the log: never the address
};

// The name of the address's record: the hexadecimal HMAC-SHA-256, under `recordKey`, of the
// address as the envelope writes it, its domain in lower case.
std::string replyRecordName(const std::string& recordKey, const std::string& envelopeAddress);

// Whether `from` (null: the form has none) gets a reply now, and if so counted at `nowMs`.
// Never raises: an address that fails the check, one of a domain in the list, one that had
// its replies in the window, or a state that cannot be used is a reply not sent, with why.
ReplyPermit permitReply(const StateSettings& state, const ReplySettings& reply, const char* from,
                        std::int64_t nowMs, Deadline deadline) noexcept;

// Takes back the permit's count, for a reply that did not go after all; empty, or why the
// count stays. Never raises.
std::string giveBackReply(const StateSettings& state, const ReplyPermit& permit,
                          Deadline deadline) noexcept;
