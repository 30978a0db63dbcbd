// One connection to a Redis (or Valkey) server, through the program's own socket and TLS
// layer: connect, TLS with the certificate checked, AUTH, SELECT, then one command at a time,
// each reply read by the strict reader (store/resp_reply.hpp). Every wait takes what is left
// of the deadline it was given. Every failure raises SocketException, Failure::badGateway, or
// Failure::gatewayTimeout once the deadline has passed; its log detail says what failed
// ("refused AUTH: WRONGPASS ...", "an invalid reply: ...") and never holds the password.
#pragma once

#include <string>
#include <vector>

#include "base/deadline.hpp"
#include "net/socket.hpp"
#include "store/resp_reply.hpp"

struct RedisEndpoint {
    static constexpr int DEFAULT_PORT = 6379;
    std::string host;  // a name, dotted IPv4, or IPv6 in brackets
    int port = DEFAULT_PORT;
    int database = 0;
    bool tls = false;      // rediss://
    std::string user;      // empty: AUTH with the password alone
    std::string password;  // empty: no AUTH
    std::string caFile;    // empty: the system's store
    // "redis://host:port/db" (or rediss://), as the log names the store.
    std::string name() const;
};

class RedisConnection {
public:
    // Connects and, as the endpoint says, starts TLS, authenticates and selects the database.
    RedisConnection(const RedisEndpoint& endpoint, Deadline deadline);

    // Sends the command and reads its reply. An error reply is returned as such: the caller
    // knows which errors it expects.
    resp::Reply call(const std::vector<std::string>& words);

private:
    void sendAll(const std::string& bytes);
    resp::Reply readOne();

    Deadline deadline;
    Socket socket;
    std::string buffer;
};
