#include "mail/body_wrap.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/text.hpp"

namespace mail {

bool isWrapSpace(char c) noexcept {
    return isAsciiSpace(c);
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
    const std::uint64_t spaces = bytesEqualTo(bytes, ' ');
    // Bytes 9 to 13 (tab, LF, VT, FF, CR): at least 9 and below 14, and below 0x80.
    const std::uint64_t controls =
        (low + (0x80 - 9) * ones) & ~(low + (0x80 - 14) * ones) & ~bytes & highBits;
    return spaces | controls;
}

// Bit i set where byte from + i is a wrap space, for the 64 bytes from `from` on; bytes at or
// past `length` count as word bytes.
std::uint64_t spaceBits(const char* text, std::size_t from, std::size_t length) noexcept {
    const char* bytes = text + from;
    char last[64] = {};
    if (length - from < 64) {
        std::memcpy(last, bytes, length - from);
        bytes = last;
    }
    std::uint64_t bits = 0;
    for (int group = 0; group < 8; ++group) {
        std::uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, bytes + 8 * group, 8);
        } else {
            for (int i = 7; i >= 0; --i) {
                word = word << 8 | static_cast<unsigned char>(bytes[8 * group + i]);
            }
        }
        // The multiplication gathers the eight high bits into one byte, the first byte's lowest.
        bits |= ((wrapSpaceBytes(word) >> 7) * 0x0102040810204080u >> 56) << (8 * group);
    }
    return bits;
}

// The wrap rules, taken one token at a time. When a token that begins with whitespace does
// not fit, its first whitespace becomes a break and its rest is tried again on a fresh line;
// that repeats until the rest fits or is only its word. Those k breaks are written in one go,
// which keeps a long whitespace run linear instead of rescanning it once per break.
class Wrap {
public:
    Wrap(char* text, int width) noexcept : text(text), limit(width) {}

    // The token of the whitespace from tokenStart to wordStart and the word up to wordEnd.
    void take(std::size_t tokenStart, std::size_t wordStart, std::size_t wordEnd) noexcept {
        const long long spaces = static_cast<long long>(wordStart - tokenStart);
        const long long word = static_cast<long long>(wordEnd - wordStart);
        if (lineLength + spaces + word < limit || spaces == 0) {
            // It fits, or it is a word at the start of a line, which is taken whole.
            lineLength += spaces + word;
        } else {
            const long long breaks = 1 + std::clamp(spaces + word - limit, 0LL, spaces - 1);
            std::fill_n(text + tokenStart, breaks, '\n');
            lineLength = spaces - breaks + word;
        }
    }

    // Where a token that starts at tokenStart may end at the latest and still fit the line: a
    // token that ends before it fits, whatever its spaces. The same for every later token
    // until one does not fit.
    std::size_t fitsBefore(std::size_t tokenStart) const noexcept {
        return lineLength < limit ? tokenStart + static_cast<std::size_t>(limit - lineLength)
                                  : tokenStart;
    }

    // The tokens from tokenStart to wordEnd, all ending before fitsBefore(tokenStart).
    void takeFitting(std::size_t tokenStart, std::size_t wordEnd) noexcept {
        lineLength += static_cast<long long>(wordEnd - tokenStart);
    }

private:
    char* const text;
    const long long limit;
    long long lineLength = 0;
};

// The position of the highest bit set in `bits` (not 0) within the block at `block`.
std::size_t lastOf(std::size_t block, std::uint64_t bits) noexcept {
    return block + 63 - static_cast<std::size_t>(std::countl_zero(bits));
}

// Wraps one line of the text's own, which holds no line feed. Finds where each word begins
// and ends from the space bits of 64 bytes at a time, so that the work is one step per block
// and one per word boundary, never one per byte; the boundaries of the tokens that still fit
// the line are taken all at once, so that only those near each break take a step of their
// own. The breaks written turn spaces into line feeds, which are spaces too, so the bits
// hold.
void wrapLine(char* text, std::size_t length, int width) noexcept {
    Wrap wrap(text, width);
    std::size_t tokenStart = 0;
    std::size_t wordStart = 0;
    bool inWord = false;
    std::uint64_t spaceBefore = 1;  // the start of the text counts as after a space
    for (std::size_t block = 0; block < length; block += 64) {
        const std::uint64_t bits = spaceBits(text, block, length);
        const std::uint64_t inText =
            length - block >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (length - block)) - 1;
        const std::uint64_t afterSpace = bits << 1 | spaceBefore;
        const std::uint64_t wordStarts = ~bits & afterSpace & inText;
        std::uint64_t boundaries = (wordStarts | (bits & ~afterSpace)) & inText;
        while (boundaries != 0) {
            const std::size_t reach = wrap.fitsBefore(tokenStart);
            const std::uint64_t fitting =
                reach <= block        ? 0
                : reach - block >= 64 ? boundaries
                                      : boundaries & ((std::uint64_t{1} << (reach - block)) - 1);
            if (fitting != 0) {
                if (const std::uint64_t ends = fitting & ~wordStarts; ends != 0) {
                    const std::size_t at = lastOf(block, ends);
                    wrap.takeFitting(tokenStart, at);
                    tokenStart = at;
                }
                if (const std::uint64_t starts = fitting & wordStarts; starts != 0) {
                    wordStart = lastOf(block, starts);
                }
                inWord = (wordStarts >> lastOf(0, fitting) & 1) != 0;
                boundaries &= ~fitting;
                continue;
            }
            const int bit = std::countr_zero(boundaries);
            const std::size_t at = block + static_cast<std::size_t>(bit);
            inWord = (wordStarts >> bit & 1) != 0;
            if (inWord) {
                wordStart = at;
            } else {
                wrap.take(tokenStart, wordStart, at);
                tokenStart = at;
            }
            boundaries &= boundaries - 1;
        }
        spaceBefore = bits >> 63;
    }
    if (inWord) {
        wrap.take(tokenStart, wordStart, length);
    } else if (tokenStart < length) {
        wrap.take(tokenStart, length, length);
    }
}

// A line runs from the last line feed, the wrap's or the text's own, to the next: each line
// of the text's own is wrapped on its own, from a count of 0.
void wrapRange(char* text, std::size_t length, int width) noexcept {
    std::size_t start = 0;
    while (start < length) {
        const void* found = std::memchr(text + start, '\n', length - start);
        const std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text)
                             : length;
        wrapLine(text + start, end - start, width);
        start = end + 1;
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
