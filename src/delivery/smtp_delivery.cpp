/*
 * Opens the session with the operator's relay whenever one is set; the server and port given are
 * then not used.
 */
#include "delivery/smtp_delivery.hpp"

#include "settings/policy.hpp"

SMTP openSession(const OperatorPolicy& policy, Deadline deadline, const char* server, int port,
                 int replyTimeoutMs) {
    if (const Relay* relay = policy.relay()) {
        return SMTP(*relay, replyTimeoutMs, policy.greetingName(), deadline);
    }
    return SMTP(server, port, replyTimeoutMs, policy.greetingName(), deadline);
}
