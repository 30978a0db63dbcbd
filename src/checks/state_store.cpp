/*
 * Passes one command to a Redis and turns what goes wrong into the one spam check error, so
 * callers handle a reply or nothing. Transport faults and error replies both end in
 * spamCheckNotMade, which does not return here.
 */
#include "checks/state_store.hpp"

#include <chrono>

#include "base/errors.hpp"
#include "checks/spam_check.hpp"
#include "store/redis_connection.hpp"

Deadline stateDeadline(Deadline deadline) noexcept {
    // The sooner end wins: with 10 s left the use gets 2 s, with 500 ms left it keeps 500 ms.
    // callState applies no cap itself.
    return deadline.earlier(Deadline::in(std::chrono::milliseconds(STATE_STORE_MS)));
}

void unexpectedState(const RedisEndpoint& redis, const std::string& what) {
    spamCheckNotMade("the state " + redis.name() + ": " + what, Failure::badGateway);
}

resp::Reply callState(const RedisEndpoint& redis, const std::vector<std::string>& words,
                      Deadline deadline) {
    resp::Reply reply;
    try {
        RedisConnection connection(redis, deadline);
        reply = connection.call(words);
    } catch (const Exception& error) {
        const char* detail = error.logDetail();
        const char* message = error.getMessage();
        spamCheckNotMade("the state " + redis.name() + ": " +
                             (detail != nullptr    ? detail
                              : message != nullptr ? message
                                                   : "failed"),
                         error.failure() == Failure::gatewayTimeout ? Failure::gatewayTimeout
                                                                    : Failure::badGateway);
    }
    // Tested outside the try, so that the error raised here does not pass through the handler
    // above and get its prefix twice.
    if (reply.kind == resp::Reply::Kind::error) {
        unexpectedState(redis, "an error reply: " + reply.text.substr(0, 200));
    }
    return reply;
}
