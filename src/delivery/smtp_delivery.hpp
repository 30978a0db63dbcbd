// Where a finished form goes by SMTP: the operator's relay when one is set, else the server
// that the form names, which the operator's server list must allow (checks/allowlists.hpp).
#pragma once

#include <string>
#include <string_view>

#include "mail/smtp_session.hpp"

class OperatorPolicy;

// The session to the relay, or to `server` on `port`, greeted and ready for the mail, none of
// its waits past `deadline`. Raises what the SMTP constructors raise (mail/smtp_session.hpp),
// or, with no relay, the CGIException "Argument named SMTP doesn't exist." when the form
// names no server (`server` null).
SMTP openSession(const OperatorPolicy& policy, Deadline deadline, const char* server, int port,
                 int replyTimeoutMs);

// The session sendSpooled() sends through; raises what it raises before the send.
SMTP openSpooledSession(const OperatorPolicy& policy, std::string_view server, Deadline deadline);

// Sends a spooled mail to the server its record names (delivery/spool_record.hpp): the
// relay, which the settings describe as they are now, or "host:port". Calls `accepted` once
// the server has said 250 to the data, then says QUIT, a failure of the goodbye put aside.
// Raises what openSession() and SMTP::send raise, or SMTPException "The relay settings are not
// valid." (Failure::internal) for the relay when none is set now, or "The stored message is
// not valid." for a server that is no "host:port".
template <typename Accepted>
void sendSpooled(const OperatorPolicy& policy, std::string_view server,
                 const mail::Message& message, Deadline deadline, Accepted accepted) {
    SMTP session = openSpooledSession(policy, server, deadline);
    session.send(message);
    accepted();
}
