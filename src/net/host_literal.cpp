/*
 * Parses address text by hand into bytes in network order. The IPv6 reader collects groups in a
 * buffer of its own, hands a dotted tail to the IPv4 reader, and spreads the bytes around the "::"
 * only once the whole text has passed. The public functions are thin layers over these two
 * readers.
 */
#include "net/host_literal.hpp"

namespace host_literal {

namespace {

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        // Setting bit 0x20 turns an upper-case letter into its lower-case one: 'F' (0x46) becomes
        // 'f' (0x66), which gives 15.
        return 10 + (c | 0x20) - 'a';
    }
    return -1;
}

// Four decimal numbers of 0 to 255 with dots between, without leading zeros, into out[0..3].
bool readDottedQuad(std::string_view text, unsigned char* out) noexcept {
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
        const std::size_t begin = i;
        int value = 0;
        // At most three digits are taken, so value stays below 1000; a fourth digit then stands
        // where a dot or the end must be, and the text is refused.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3) {
            value = value * 10 + (text[i++] - '0');
        }
        const std::size_t digits = i - begin;
        // A single "0" passes, while "01" and "00" do not.
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) {
            return false;
        }
        out[part] = static_cast<unsigned char>(value);
    }
    return i == text.size();
}

// IPv6 text into its 16 bytes: the groups before "::" from the front, those after it from
// the back, zeros between.
bool readIpv6(std::string_view text, unsigned char* out) noexcept {
    unsigned char groups[16] = {};
    int count = 0;   // bytes read
    int gapAt = -1;  // where "::" stands, in bytes
    std::size_t i = 0;
    if (text.starts_with("::")) {
        gapAt = 0;
        i = 2;
    } else if (text.starts_with(":")) {
        return false;
    }
    while (i < text.size()) {
        const std::size_t begin = i;
        unsigned value = 0;
        while (i < text.size() && i - begin < 4 && hexValue(text[i]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hexValue(text[i++]));
        }
        // The digits before the dot were read as hex, so the tail is read again from begin as
        // decimal. It needs four free bytes, hence at most 12 before it.
        if (i < text.size() && text[i] == '.') {
            // The dotted tail is the last 32 bits and ends the text.
            if (count > 12 || !readDottedQuad(text.substr(begin), groups + count)) {
                return false;
            }
            count += 4;
            break;
        }
        // No hex digit here means an empty group or a foreign character; more than 14 bytes leave
        // no room for another group.
        if (i == begin || count > 14) {
            return false;
        }
        groups[count++] = static_cast<unsigned char>(value >> 8);
        groups[count++] = static_cast<unsigned char>(value & 0xFF);
        if (i == text.size()) {
            break;
        }
        if (text[i] != ':') {
            return false;
        }
        ++i;
        if (i < text.size() && text[i] == ':') {
            if (gapAt >= 0) {
                return false;
            }
            gapAt = count;
            ++i;
        } else if (i == text.size()) {
            return false;  // a lone ':' at the end
        }
    }
    // Without "::" all 16 bytes must be written out; with it at most 14, since it stands for at
    // least one group.
    if (gapAt < 0 ? count != 16 : count > 14) {
        return false;
    }
    // For "2001:db8::1" count is 6 and gapAt 4: bytes 0 to 3 come from the front, the 10 after
    // them are zero, and bytes 14 and 15 take groups 4 and 5.
    const int zeros = 16 - count;
    const int front = gapAt < 0 ? count : gapAt;
    for (int b = 0; b < 16; ++b) {
        out[b] = b < front ? groups[b] : b < front + zeros ? 0 : groups[b - zeros];
    }
    return true;
}

}  // namespace

bool isIpv6Text(std::string_view text) noexcept {
    unsigned char bytes[16];
    return readIpv6(text, bytes);
}

int addressBytes(std::string_view text, unsigned char (&bytes)[16]) noexcept {
    // A failed dotted read may leave some bytes written; a successful IPv6 read overwrites all 16.
    if (readDottedQuad(text, bytes)) {
        return 4;
    }
    return readIpv6(text, bytes) ? 16 : 0;
}

std::string_view bracketedIpv6(std::string_view host) noexcept {
    // The size check comes first because front and back need a character and size - 2 must not
    // wrap.
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') {
        return {};
    }
    // The result is a view into host, so it lasts only as long as host's characters; "[]" gives an
    // empty one.
    const std::string_view inside = host.substr(1, host.size() - 2);
    return isIpv6Text(inside) ? inside : std::string_view();
}

}  // namespace host_literal
