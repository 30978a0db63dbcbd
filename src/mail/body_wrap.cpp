#include "mail/body_wrap.hpp"

#include <algorithm>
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

// The end of the run that starts at `from`: of wrap spaces, or of word bytes when `spaces` is
// false. The first bytes one at a time, since most runs are a word or a space; a run longer
// than that goes eight bytes a step while all eight belong to it, and plain spaces, of which
// a padded form can hold megabytes, sixteen.
std::size_t runEnd(const char* text, std::size_t from, std::size_t length, bool spaces) noexcept {
    for (const std::size_t firstBytes = std::min(length, from + 16); from < firstBytes; ++from) {
        if (isWrapSpace(text[from]) != spaces) {
            return from;
        }
    }
    constexpr std::uint64_t eightSpaces = 0x2020202020202020u;
    while (spaces && length - from >= 16 && littleEndianWord(text + from) == eightSpaces &&
           littleEndianWord(text + from + 8) == eightSpaces) {
        from += 16;
    }
    const std::uint64_t whole = spaces ? 0x8080808080808080u : 0;
    while (length - from >= 8 && wrapSpaceBytes(littleEndianWord(text + from)) == whole) {
        from += 8;
    }
    while (from < length && isWrapSpace(text[from]) == spaces) {
        ++from;
    }
    return from;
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

// Wraps one line of the text's own, which holds no line feed. Every token that ends before the
// line's reach fits, and the reach stays where it is while they do; so each line looks only at
// the token across its reach, found from the last byte that may still fit: its word and the
// spaces before it, back to where the token starts, and the rest of its word. The tokens
// before it are taken all at once, and the work is a step for each line, not for each word.
void wrapLine(char* text, std::size_t length, int width) noexcept {
    Wrap wrap(text, width);
    std::size_t at = 0;  // where the next token starts
    while (at < length) {
        const std::size_t reach = wrap.fitsBefore(at);
        if (reach > length) {
            return;  // every token left ends before the reach: the rest fits
        }
        std::size_t tokenStart = at;
        std::size_t wordStart = 0;
        std::size_t wordEnd = 0;
        if (reach == at) {
            wordStart = runEnd(text, at, length, true);
            wordEnd = runEnd(text, wordStart, length, false);
        } else {
            const std::size_t last = reach - 1;
            if (isWrapSpace(text[last])) {
                tokenStart = last;
                while (tokenStart > at && isWrapSpace(text[tokenStart - 1])) {
                    --tokenStart;
                }
                wordStart = runEnd(text, last, length, true);
                wordEnd = runEnd(text, wordStart, length, false);
            } else {
                wordStart = last;
                while (wordStart > at && !isWrapSpace(text[wordStart - 1])) {
                    --wordStart;
                }
                tokenStart = wordStart;
                while (tokenStart > at && isWrapSpace(text[tokenStart - 1])) {
                    --tokenStart;
                }
                wordEnd = runEnd(text, last, length, false);
            }
            wrap.takeFitting(at, tokenStart);
        }
        wrap.take(tokenStart, wordStart, wordEnd);
        at = wordEnd;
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

void wrapText(char* text, std::size_t length, int width) noexcept {
    wrapRange(text, length, width);
}

}  // namespace mail
