// The Redis protocol's replies (RESP2), read strictly: a reply of at most MAX_REPLY_BYTES,
// arrays nested at most MAX_REPLY_DEPTH deep, every line ended by CR LF, every number in its
// one decimal spelling. Anything else is invalid, so that a store that answers something
// unexpected is never read as a yes. Also the command's own form, an array of bulk strings.
// Nothing here raises but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace resp {

inline constexpr std::size_t MAX_REPLY_BYTES = 64 * 1024;
inline constexpr int MAX_REPLY_DEPTH = 2;

struct Reply {
    enum class Kind { status, error, integer, bulk, nil, array };
    Kind kind = Kind::nil;
    std::string text;          // a status's, an error's or a bulk string's bytes
    std::int64_t number = 0;   // an integer's value
    std::vector<Reply> items;  // an array's replies
};

enum class Reading {
    complete,    // `reply` holds the first reply, which took `used` bytes
    incomplete,  // the bytes are the start of a reply, shorter than MAX_REPLY_BYTES
    invalid,     // no reply starts so, or it would be larger or deeper: `reason` says why
};

// Reads the reply at the start of `bytes`.
Reading readReply(std::string_view bytes, Reply& reply, std::size_t& used, std::string& reason);

// The command `words` as the server reads it: "*N\r\n" and each word as "$LEN\r\nWORD\r\n".
std::string commandOf(const std::vector<std::string>& words);

}  // namespace resp
