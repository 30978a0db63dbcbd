#include "mail/address_and_wrap.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "request/errors.hpp"

namespace mail {

bool isWrapSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void checkAddress(const char* address) {
    const std::size_t length = std::strlen(address);
    const char* lastDot = std::strrchr(address, '.');
    const bool passes = length >= 5 && std::strchr(address, '@') != nullptr &&
                        lastDot != nullptr && std::strlen(lastDot + 1) <= 3 &&
                        std::strpbrk(address, "\r\n") == nullptr;
    if (!passes) {
        throw SMTPException("Invalid address.");
    }
}

int tokenLength(const char* text) noexcept {
    const char* end = text;
    while (*end != '\0' && isWrapSpace(*end)) {
        ++end;
    }
    while (*end != '\0' && !isWrapSpace(*end)) {
        ++end;
    }
    return static_cast<int>(end - text);
}

namespace {

// One bit set (the high bit) in each of the eight bytes of `bytes` that is a wrap space.
// Exact for every byte: no carry crosses from one byte into the next.
std::uint64_t wrapSpaceBytes(std::uint64_t bytes) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t highBits = 0x80 * ones;
    const std::uint64_t low = bytes & (0x7F * ones);
    const std::uint64_t other = bytes ^ (' ' * ones);  // a zero byte where a space was
    const std::uint64_t spaces = ~(((other & (0x7F * ones)) + 0x7F * ones) | other) & highBits;
    // Bytes 9 to 13 (tab, LF, VT, FF, CR): at least 9 and below 14, and below 0x80.
    const std::uint64_t controls =
        (low + (0x80 - 9) * ones) & ~(low + (0x80 - 14) * ones) & ~bytes & highBits;
    return spaces | controls;
}

// The first position from `from` on whose byte is not (spaces true) or is (false) a wrap
// space, or `length`. Eight bytes are looked at at a time: a test of each byte was most of
// the cost of the wrap.
std::size_t skipWhile(const char* text, std::size_t from, std::size_t length,
                      bool spaces) noexcept {
    std::size_t position = from;
    for (; position + 8 <= length; position += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, text + position, 8);
        const std::uint64_t found =
            spaces ? ~wrapSpaceBytes(bytes) & (0x80 * 0x0101010101010101u) : wrapSpaceBytes(bytes);
        if (found != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                       : std::countl_zero(found);
            return position + static_cast<std::size_t>(bit / 8);
        }
    }
    while (position < length && isWrapSpace(text[position]) == spaces) {
        ++position;
    }
    return position;
}

// The wrap rules, taken one token at a time. When a token that begins with whitespace does
// not fit, its first whitespace becomes a break and its rest is tried again on a fresh line;
// that repeats until the rest fits or is only its word. Those k breaks are written in one go,
// which keeps a long whitespace run linear instead of rescanning it once per break.
void wrapRange(char* text, std::size_t length, int width) noexcept {
    const long long limit = width;
    long long lineLength = 0;
    std::size_t position = 0;
    while (position < length) {
        const std::size_t wordStart = skipWhile(text, position, length, true);
        const std::size_t wordEnd = skipWhile(text, wordStart, length, false);
        const long long spaces = static_cast<long long>(wordStart - position);
        const long long word = static_cast<long long>(wordEnd - wordStart);
        if (lineLength + spaces + word < limit || spaces == 0) {
            // It fits, or it is a word at the start of a line, which is taken whole.
            lineLength += spaces + word;
        } else {
            const long long breaks = 1 + std::clamp(spaces + word - limit, 0LL, spaces - 1);
            std::fill_n(text + position, breaks, '\n');
            lineLength = spaces - breaks + word;
        }
        position = wordEnd;
    }
}

}  // namespace

char* wrapText(char* buffer, int width) noexcept {
    wrapRange(buffer, std::strlen(buffer), width);
    return buffer;
}

void wrapText(std::string& text, int width) noexcept {
    wrapRange(text.data(), std::min(text.size(), std::strlen(text.c_str())), width);
}

}  // namespace mail
