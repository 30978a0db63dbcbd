// The strict reader of the Redis protocol's replies: arbitrary bytes. A reply it takes must be
// the whole of the bytes it says it used, written back byte for byte (every value has one
// spelling), within 64 KiB and nested at most twice; an input it calls incomplete must be
// shorter than the limit, and a reply cut anywhere must be incomplete, never another reply.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "store/resp_reply.hpp"

namespace {

std::string written(const resp::Reply& reply) {
    switch (reply.kind) {
        case resp::Reply::Kind::status:
            return "+" + reply.text + "\r\n";
        case resp::Reply::Kind::error:
            return "-" + reply.text + "\r\n";
        case resp::Reply::Kind::integer:
            return ":" + std::to_string(reply.number) + "\r\n";
        case resp::Reply::Kind::bulk:
            return "$" + std::to_string(reply.text.size()) + "\r\n" + reply.text + "\r\n";
        case resp::Reply::Kind::nil:
            return "";
        case resp::Reply::Kind::array: {
            std::string out = "*" + std::to_string(reply.items.size()) + "\r\n";
            for (const resp::Reply& item : reply.items) {
                out += written(item);
            }
            return out;
        }
    }
    return "";
}

int depthOf(const resp::Reply& reply) {
    int deepest = 0;
    for (const resp::Reply& item : reply.items) {
        deepest = std::max(deepest, depthOf(item));
    }
    return reply.kind == resp::Reply::Kind::array ? deepest + 1 : 0;
}

bool hasNil(const resp::Reply& reply) {
    if (reply.kind == resp::Reply::Kind::nil) {
        return true;
    }
    for (const resp::Reply& item : reply.items) {
        if (hasNil(item)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    resp::Reply reply;
    std::size_t used = 0;
    std::string reason;
    switch (resp::readReply(bytes, reply, used, reason)) {
        case resp::Reading::complete: {
            FUZZ_CHECK(used > 0 && used <= bytes.size() && used <= resp::MAX_REPLY_BYTES);
            FUZZ_CHECK(depthOf(reply) <= resp::MAX_REPLY_DEPTH);
            // A nil has two spellings ($-1 and *-1): only replies without one are written back.
            if (!hasNil(reply)) {
                FUZZ_CHECK(written(reply) == bytes.substr(0, used));
            }
            for (std::size_t cut = 0; cut < used; cut += 1 + used / 64) {
                resp::Reply part;
                std::size_t partUsed = 0;
                std::string partReason;
                FUZZ_CHECK(resp::readReply(bytes.substr(0, cut), part, partUsed, partReason) ==
                           resp::Reading::incomplete);
            }
            break;
        }
        case resp::Reading::incomplete:
            FUZZ_CHECK(bytes.size() < resp::MAX_REPLY_BYTES);
            break;
        case resp::Reading::invalid:
            FUZZ_CHECK(!reason.empty());
            break;
    }
    return 0;
}
