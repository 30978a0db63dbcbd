#include "delivery/smtp_delivery.hpp"

#include <charconv>

#include "delivery/spool_record.hpp"
#include "settings/policy.hpp"

SMTP openSession(const OperatorPolicy& policy, Deadline deadline, const char* server, int port,
                 int replyTimeoutMs) {
    if (const Relay* relay = policy.relay()) {
        return SMTP(*relay, replyTimeoutMs, policy.greetingName(), deadline);
    }
    return SMTP(server, port, replyTimeoutMs, policy.greetingName(), deadline);
}

SMTP openSpooledSession(const OperatorPolicy& policy, std::string_view server, Deadline deadline) {
    if (server == delivery::RELAY_SERVER) {
        const Relay* relay = policy.relay();
        if (relay == nullptr) {
            SMTPException error(Relay::SETTINGS_INVALID, Failure::internal);
            error.setLogDetail("the mail waits for the relay, and FORMLETTER_RELAY is not set");
            throw error;
        }
        return SMTP(*relay, SMTP::REPLY_TIMEOUT_MS, policy.greetingName(), deadline);
    }
    const std::size_t colon = server.rfind(':');
    int port = 0;
    const char* first = colon == std::string_view::npos ? nullptr : server.data() + colon + 1;
    const char* last = server.data() + server.size();
    if (first == nullptr || std::from_chars(first, last, port).ptr != last || port <= 0 ||
        port > 65535) {
        SMTPException error("The stored message is not valid.", Failure::internal);
        error.setLogDetail("its server is no host:port");
        throw error;
    }
    const std::string host(server.substr(0, colon));
    return SMTP(host.c_str(), port, SMTP::REPLY_TIMEOUT_MS, policy.greetingName(), deadline);
}
