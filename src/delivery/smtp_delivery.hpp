// Where a finished form goes by SMTP: the operator's relay when one is set, else the server
// that the form names, which the operator's server list must allow (checks/allowlists.hpp).
#pragma once

#include "mail/smtp_session.hpp"

class OperatorPolicy;

// The session to the relay, or to `server` on `port`, greeted and ready for the mail, none of
// its waits past `deadline`. Raises what the SMTP constructors raise (mail/smtp_session.hpp),
// or, with no relay, the CGIException "Argument named SMTP doesn't exist." when the form
// names no server (`server` null).
SMTP openSession(const OperatorPolicy& policy, Deadline deadline, const char* server, int port,
                 int replyTimeoutMs);
