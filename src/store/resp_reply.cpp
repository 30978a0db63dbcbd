/*
 * Reads one reply from the front of a byte buffer, and writes commands in the form the server
 * reads. readReply() keeps nothing between calls: after an incomplete result the caller passes the
 * same bytes again with more behind them, and parsing restarts at the first. Inside, reply() takes
 * the type byte and its line, then the body the type calls for, calling itself for an array's
 * items while `at` moves forward. A false result comes with either short_, when more bytes may
 * help, or a reason, when none can.
 */
#include "store/resp_reply.hpp"

namespace resp {

namespace {

struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
    std::string reason;
    bool short_ = false;

    // The line from `at` to its CR LF, without them; false when it is not all there (short_)
    // or holds a bare CR or LF.
    bool line(std::string_view& text) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) {
            short_ = true;
            return false;
        }
        // When end == at the line is empty, and the byte before the LF is the type byte, which is
        // no part of the line.
        if (end == at || bytes[end - 1] != '\r') {
            reason = "a line does not end with CR LF";
            return false;
        }
        text = bytes.substr(at, end - 1 - at);
        // The search stops at the first LF, so a CR can still stand inside: "a\rb" followed by CR
        // LF is refused here.
        if (text.find('\r') != std::string_view::npos) {
            reason = "a line holds a CR";
            return false;
        }
        at = end + 1;
        return true;
    }

    // A decimal integer in its one spelling: "0", or an optional '-' and digits without a
    // leading zero, within 64 bits.
    bool integer(std::string_view text, std::int64_t& value) {
        const bool negative = !text.empty() && text[0] == '-';
        const std::string_view digits = negative ? text.substr(1) : text;
        // Refuses "007", "-0" and a lone "-". At most 19 digits keeps the magnitude below 10^19,
        // which fits in 64 unsigned bits, so the loop below cannot overflow.
        if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || negative)) ||
            digits.size() > 19) {
            reason = "a number is not in decimal";
            return false;
        }
        std::uint64_t magnitude = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                reason = "a number is not in decimal";
                return false;
            }
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // With the magnitude at most INT64_MAX, both the cast and the negation below stay in
        // range.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
            reason = "a number is too large";
            return false;
        }
        value =
            negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }

    // Reads one reply at `at` into `out`; `depth` is 0 for the outermost. For "$3\r\nfoo\r\n" the
    // line gives 3 and leaves `at` at 4, the text is bytes 4 to 6, and `at` ends at 9. On false,
    // `out` may be partly filled and must not be used.
    bool reply(Reply& out, int depth) {
        if (at >= bytes.size()) {
            short_ = true;
            return false;
        }
        const char type = bytes[at++];
        std::string_view text;
        if (!line(text)) {
            return false;
        }
        switch (type) {
            case '+':
            case '-':
                out.kind = type == '+' ? Reply::Kind::status : Reply::Kind::error;
                // Copies the bytes out of the view, so the reply stays valid when the caller
                // erases its buffer.
                out.text = text;
                return true;
            case ':':
                out.kind = Reply::Kind::integer;
                return integer(text, out.number);
            case '$': {
                std::int64_t length = 0;
                if (!integer(text, length)) {
                    return false;
                }
                // RESP2 writes a missing value as length -1, so this must come before the range
                // check, which refuses negative lengths.
                if (length == -1) {
                    out.kind = Reply::Kind::nil;
                    return true;
                }
                // Must precede the cast: a negative length would become a huge size, and size + 2
                // could wrap round.
                if (length < 0 || static_cast<std::uint64_t>(length) > MAX_REPLY_BYTES) {
                    reason = "a bulk string's length is out of range";
                    return false;
                }
                const auto size = static_cast<std::size_t>(length);
                // `at` is never past the end here, so the subtraction cannot wrap; the 2 is for
                // the closing CR LF.
                if (bytes.size() - at < size + 2) {
                    short_ = true;
                    return false;
                }
                if (bytes[at + size] != '\r' || bytes[at + size + 1] != '\n') {
                    reason = "a bulk string does not end with CR LF";
                    return false;
                }
                out.kind = Reply::Kind::bulk;
                out.text = bytes.substr(at, size);
                at += size + 2;
                return true;
            }
            case '*': {
                std::int64_t count = 0;
                if (!integer(text, count)) {
                    return false;
                }
                if (count == -1) {
                    out.kind = Reply::Kind::nil;
                    return true;
                }
                // With a limit of 2, an array (depth 0) may hold arrays (depth 1), but an array
                // inside those is refused, unless it is the nil form handled above.
                if (depth == MAX_REPLY_DEPTH) {
                    reason = "arrays are nested too deep";
                    return false;
                }
                // Each reply takes at least 3 bytes: no count past what the limit can hold.
                if (count < 0 || static_cast<std::uint64_t>(count) > MAX_REPLY_BYTES / 3) {
                    reason = "an array's count is out of range";
                    return false;
                }
                out.kind = Reply::Kind::array;
                // Allocates every item before the first is read, at most 65536 / 3 = 21845 of them
                // by the check above.
                out.items.resize(static_cast<std::size_t>(count));
                for (Reply& item : out.items) {
                    if (!reply(item, depth + 1)) {
                        return false;
                    }
                }
                return true;
            }
            default:
                reason = "a reply of an unknown type";
                return false;
        }
    }
};

}  // namespace

Reading readReply(std::string_view bytes, Reply& reply, std::size_t& used, std::string& reason) {
    Reader reader;
    // A reply that needs a byte beyond the limit runs out of view here and so looks short; one of
    // exactly 65536 bytes still fits.
    reader.bytes = bytes.substr(0, MAX_REPLY_BYTES);
    reply = Reply();
    if (reader.reply(reply, 0)) {
        used = reader.at;
        return Reading::complete;
    }
    if (reader.short_ && reader.reason.empty()) {
        // Below the limit more bytes may complete the reply; at the limit they cannot, and
        // reporting it incomplete would keep the caller reading.
        if (bytes.size() < MAX_REPLY_BYTES) {
            return Reading::incomplete;
        }
        reason = "the reply is larger than 64 KiB";
        return Reading::invalid;
    }
    reason = reader.reason;
    return Reading::invalid;
}

std::string commandOf(const std::vector<std::string>& words) {
    std::string command = "*" + std::to_string(words.size()) + "\r\n";
    // Each word goes with its length, so it may hold spaces, CR LF or null bytes without ending
    // early: {"GET", "a"} becomes "*2\r\n$3\r\nGET\r\n$1\r\na\r\n".
    for (const std::string& word : words) {
        command += "$" + std::to_string(word.size()) + "\r\n";
        command += word;
        command += "\r\n";
    }
    return command;
}

}  // namespace resp
