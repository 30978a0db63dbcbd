// One spooled mail as the spool keeps it: where it goes, when it was first tried, how often
// and why it last failed, and the message's own bytes (mail::serialize). Never a secret: the
// delivery command reads the relay's login from its settings when it runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/message.hpp"

namespace delivery {

// What `server` holds for a mail that goes to the operator's relay.
inline constexpr std::string_view RELAY_SERVER = "relay";

struct SpoolRecord {
    std::string server;         // RELAY_SERVER, WEBHOOK_SERVER (webhook_spool.hpp), or "host:port"
    std::int64_t firstTry = 0;  // seconds since 1970 (UTC)
    std::int64_t nextTry = 0;   // not tried again before this
    std::uint64_t tries = 0;
    std::string lastReason;  // one line, the last failure's text and detail
    // Kept when the content scan could not be made: the delivery command scans it before it
    // goes. `visitor` is the visitor's address, which the scan is told.
    bool unscanned = false;
    std::string visitor{};
    mail::Message message{{}, {}, {}, {}};
};

// The record as bytes: lines "server ...", "first ...", "next ...", "tries ...",
// "reason ...", and "unscanned " and the visitor's address for an unscanned mail only, after a
// line naming the form, each ended by CR LF, an empty line, then mail::serialize of the
// message. A reason's control bytes become spaces. A record that is not unscanned has no
// line more than before there were unscanned ones, and a reader that knows no such line
// refuses an unscanned record (no empty line where it looks for one): it is never sent
// unscanned.
std::string serializeRecord(const SpoolRecord& record);

// The record that serializeRecord() wrote. Raises SMTPException "The stored message is not
// valid." (Failure::internal), its log detail naming the fault, for any other bytes.
SpoolRecord parseRecord(std::string_view bytes);

// The seconds to wait after the `tries`-th failed try: 1, 2, 4 ... minutes, at most an hour.
std::int64_t backOffSeconds(std::uint64_t tries) noexcept;

}  // namespace delivery
