#include "store/redis_connection.hpp"

#include <algorithm>
#include <climits>

#include "base/errors.hpp"

namespace {

[[noreturn]] void raise(const std::string& reason, Failure failure = Failure::badGateway) {
    SocketException error("The state store failed.", failure);
    error.setLogDetail(reason.c_str());
    throw error;
}

// Does not return 0: a spent deadline raises here, before the wait it was meant for begins.
int leftMs(Deadline deadline) {
    const int left = deadline.millisecondsLeft();
    if (left == 0) {
        raise("no answer within the time allowed", Failure::gatewayTimeout);
    }
    return left;
}

// A reply that must be +OK, or the step fails naming what the server said.
void expectOk(const resp::Reply& reply, const char* step) {
    if (reply.kind != resp::Reply::Kind::status || reply.text != "OK") {
        // The server's error text is cut to 200 bytes, which bounds what it can add to the log.
        const std::string said =
            reply.kind == resp::Reply::Kind::error ? reply.text.substr(0, 200) : "another reply";
        raise(std::string("refused ") + step + ": " + said);
    }
}

}  // namespace

std::string RedisEndpoint::name() const {
    return std::string(tls ? "rediss://" : "redis://") + host + ":" + std::to_string(port) + "/" +
           std::to_string(database);
}

RedisConnection::RedisConnection(const RedisEndpoint& endpoint, Deadline deadline)
    : deadline(deadline), socket(endpoint.host.c_str(), endpoint.port, leftMs(deadline)) {
    if (endpoint.tls &&
        !socket.startTLS(endpoint.host.c_str(),
                         endpoint.caFile.empty() ? nullptr : endpoint.caFile.c_str(),
                         leftMs(deadline), deadline)) {
        raise("the TLS handshake took longer than the time allowed", Failure::gatewayTimeout);
    }
    if (!endpoint.password.empty()) {
        std::vector<std::string> words = {"AUTH"};
        if (!endpoint.user.empty()) {
            words.push_back(endpoint.user);
        }
        words.push_back(endpoint.password);
        expectOk(call(words), "AUTH");
    }
    // A new connection starts in database 0, which therefore needs no SELECT.
    if (endpoint.database != 0) {
        expectOk(call({"SELECT", std::to_string(endpoint.database)}), "SELECT");
    }
}

resp::Reply RedisConnection::call(const std::vector<std::string>& words) {
    sendAll(resp::commandOf(words));
    return readOne();
}

void RedisConnection::sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The socket's send takes an int, so one call offers at most INT_MAX bytes; it may accept
        // fewer, and the loop goes on from there.
        const int size = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, INT_MAX));
        sent += static_cast<std::size_t>(socket.send(bytes.data() + sent, size));
        if (sent < bytes.size() && !socket.waitWritable(leftMs(deadline))) {
            raise("sending took longer than the time allowed", Failure::gatewayTimeout);
        }
    }
}

resp::Reply RedisConnection::readOne() {
    char chunk[4096];
    for (;;) {
        resp::Reply reply;
        std::size_t used = 0;
        std::string reason;
        // Parsing comes before receiving, since the buffer may already hold a reply that arrived
        // with the one before.
        switch (resp::readReply(buffer, reply, used, reason)) {
            case resp::Reading::complete:
                // Only this reply's bytes go; whatever follows them is the start of the next.
                buffer.erase(0, used);
                return reply;
            case resp::Reading::invalid:
                raise("an invalid reply: " + reason);
            case resp::Reading::incomplete:
                // Leaves the switch, not the loop: more bytes are received and the buffer is
                // parsed again from its start.
                break;
        }
        const int got = socket.receiveAvailable(chunk, sizeof chunk, leftMs(deadline));
        if (got == 0) {
            raise("no answer within the time allowed", Failure::gatewayTimeout);
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}
