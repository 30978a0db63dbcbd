// The strict reply reader: each kind of reply, the limits (64 KiB, arrays two deep), and the
// spellings it refuses, so that a store answering anything unexpected is never read as a yes.
#include "store/resp_reply.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A reply as the table writes it: "status OK", "integer 5", "[integer 1, nil]".
std::string shown(const resp::Reply& reply) {
    // Each kind gets its own word in front, so a status, an error and a bulk string with the same
    // text never look alike in a comparison.
    switch (reply.kind) {
        case resp::Reply::Kind::status:
            return "status " + reply.text;
        case resp::Reply::Kind::error:
            return "error " + reply.text;
        case resp::Reply::Kind::integer:
            return "integer " + std::to_string(reply.number);
        case resp::Reply::Kind::bulk:
            return "bulk " + reply.text;
        case resp::Reply::Kind::nil:
            return "nil";
        case resp::Reply::Kind::array: {
            std::string out = "[";
            for (const resp::Reply& item : reply.items) {
                // The size exceeds 1 once something follows the opening bracket, so the comma
                // comes before each item but the first. Nested arrays go through the same
                // function: an array holding an array of one status and then a nil becomes
                // "[[status a], nil]".
                out += (out.size() > 1 ? ", " : "") + shown(item);
            }
            return out + "]";
        }
    }
    return "?";
}

// The reading of `bytes`: the reply as shown(), "incomplete", or "invalid: <reason>".
std::string read(const std::string& bytes, std::size_t* usedOut = nullptr) {
    // Reply, count and reason start afresh on each call, so nothing from one reading can show in
    // the next.
    resp::Reply reply;
    std::size_t used = 0;
    std::string reason;
    switch (resp::readReply(bytes, reply, used, reason)) {
        case resp::Reading::complete:
            // The count is passed on only for a complete reply; after an incomplete or invalid one
            // the caller's variable keeps its old value.
            if (usedOut != nullptr) {
                *usedOut = used;
            }
            return shown(reply);
        case resp::Reading::incomplete:
            return "incomplete";
        case resp::Reading::invalid:
            return "invalid: " + reason;
    }
    return "?";
}

// Several rows sit on an edge. 9223372036854775807 is the largest signed 64-bit integer, and one
// more is refused. A bulk string is measured by its length, so "$3" may hold a CR LF of its own.
// Both "$-1" and "*-1" read as nil, but "$-2" is out of range. Two arrays deep is read, three deep
// is not. A reply cut short is incomplete, not invalid, since more bytes could still finish it.
TEST(RespReply, EachKindAndEachFault) {
    const struct {
        std::string bytes;
        std::string reading;
    } cases[] = {
        {"+OK\r\n", "status OK"},
        {"-WRONGPASS invalid username-password pair\r\n",
         "error WRONGPASS invalid username-password pair"},
        {":0\r\n", "integer 0"},
        {":-42\r\n", "integer -42"},
        {":9223372036854775807\r\n", "integer 9223372036854775807"},
        {"$3\r\na\r\n\r\n", "bulk a\r\n"},
        {"$0\r\n\r\n", "bulk "},
        {"$-1\r\n", "nil"},
        {"*-1\r\n", "nil"},
        {"*0\r\n", "[]"},
        {"*3\r\n:1\r\n:3599000\r\n:5\r\n", "[integer 1, integer 3599000, integer 5]"},
        {"*2\r\n*1\r\n+a\r\n$-1\r\n", "[[status a], nil]"},
        {"", "incomplete"},
        {"+OK", "incomplete"},
        {"+OK\r", "incomplete"},
        {"$5\r\nab", "incomplete"},
        {"*2\r\n:1\r\n", "incomplete"},
        {"+OK\n", "invalid: a line does not end with CR LF"},
        {"+O\rK\r\n", "invalid: a line holds a CR"},
        {":01\r\n", "invalid: a number is not in decimal"},
        {":-0\r\n", "invalid: a number is not in decimal"},
        {":+1\r\n", "invalid: a number is not in decimal"},
        {":\r\n", "invalid: a number is not in decimal"},
        {":9223372036854775808\r\n", "invalid: a number is too large"},
        {"$-2\r\n", "invalid: a bulk string's length is out of range"},
        {"$65537\r\n", "invalid: a bulk string's length is out of range"},
        {"$2\r\nabc\r\n", "invalid: a bulk string does not end with CR LF"},
        {"*1\r\n*1\r\n*1\r\n:1\r\n", "invalid: arrays are nested too deep"},
        {"*99999999\r\n", "invalid: an array's count is out of range"},
        {"!3\r\nabc\r\n", "invalid: a reply of an unknown type"},
        {"%1\r\n", "invalid: a reply of an unknown type"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(read(each.bytes), each.reading) << each.bytes;
    }
}

TEST(RespReply, AReplyEndsWhereItsBytesDoAndNoReplyPasses64KiB) {
    std::size_t used = 0;
    EXPECT_EQ(read("+OK\r\n:1\r\n", &used), "status OK");
    // The first reply takes 5 bytes, "+OK" and CR LF. The integer behind it is neither read nor
    // counted, so a caller can go on from this offset.
    EXPECT_EQ(used, 5u);
    // A length of 65536 is itself within range, as only 65537 is refused for its length. The 8
    // bytes of the length line and the closing CR LF bring the whole to 65546, past the 65536
    // allowed for a reply. The 65000 bytes below come to 65010 and fit.
    const std::string largest = "$65536\r\n" + std::string(65536, 'x') + "\r\n";
    EXPECT_EQ(read(largest), "invalid: the reply is larger than 64 KiB");
    const std::string fits = "$65000\r\n" + std::string(65000, 'x') + "\r\n";
    EXPECT_EQ(read(fits, &used), "bulk " + std::string(65000, 'x'));
    EXPECT_EQ(used, fits.size());
    // No line end ever comes here, so without the size limit this would read as incomplete and a
    // caller would go on waiting for more.
    EXPECT_EQ(read(std::string(70000, '+')), "invalid: the reply is larger than 64 KiB");
}

// The lengths count bytes, not visible characters: "a b" with its CR LF is 5. An empty argument is
// still sent, as "$0" and an empty line, so the count of 4 holds.
TEST(RespReply, ACommandIsAnArrayOfBulkStrings) {
    EXPECT_EQ(resp::commandOf({"SET", "k", "", "a b\r\n"}),
              "*4\r\n$3\r\nSET\r\n$1\r\nk\r\n$0\r\n\r\n$5\r\na b\r\n\r\n");
}

}  // namespace
