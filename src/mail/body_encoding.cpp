#include "mail/body_encoding.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"

namespace mail {

namespace {

// RFC 2045's limit on an encoded line, its CR LF not counted.
constexpr std::size_t longestEncodedLine = 76;

constexpr std::uint64_t eightLineFeeds = 0x0A0A0A0A0A0A0A0Au;

// Whether some of eight bytes is below 14, as CR and LF are: one cheap test that the words
// of ordinary text pass, so that only the rare others are searched for line ends.
std::uint64_t belowFourteen(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    return (word - 14 * ones) & ~word & (0x80 * ones);
}

// The first offset from `from` on, in steps of eight, whose word of eight bytes may hold a CR
// or LF, or whose word is not whole: the words before it surely hold none. Sixteen bytes a
// step, since a line of ordinary text is several words long.
std::size_t afterPlainWords(const char* data, std::size_t from, std::size_t size) noexcept {
    while (size - from >= 16 && (belowFourteen(littleEndianWord(data + from)) |
                                 belowFourteen(littleEndianWord(data + from + 8))) == 0) {
        from += 16;
    }
    return from;
}

// The CRs and LFs of eight bytes, as bytesEqualTo marks them.
std::uint64_t lineEndBytes(std::uint64_t word) noexcept {
    return bytesEqualTo(word, '\n') | bytesEqualTo(word, '\r');
}

// The first CR or LF from `from` on, or `end`: eight bytes at a time, since a line of a
// wrapped body is short for a search call and long for a byte loop.
const char* lineEndFrom(const char* from, const char* end) noexcept {
    from += afterPlainWords(from, 0, static_cast<std::size_t>(end - from));
    for (; end - from >= 8; from += 8) {
        if (const std::uint64_t ends = lineEndBytes(littleEndianWord(from)); ends != 0) {
            return from + std::countr_zero(ends) / 8;
        }
    }
    while (from < end && *from != '\n' && *from != '\r') {
        ++from;
    }
    return from;
}

// Goes through the lines of `text` (CR LF, a lone LF or a lone CR ends one): `line(start, end,
// next)` for each, [start, end) its bytes and `next` where the line after it starts (the text's
// size for a last line without a line end), and `emptyLines(from, count)` for a run of `count`
// lone LFs from `from` on after a line end, the empty lines that the wrap leaves of a run of
// spaces. Every byte is read before `line`
// or `emptyLines` is called for it, and none after, so they may write over what was read.
template <typename Line, typename EmptyLines>
void eachWireLine(std::string_view text, Line line, EmptyLines emptyLines) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    // Text without a CR, as a form's values mostly are, has only LFs to look for, which the C
    // library finds many bytes a step.
    const bool lineFeedsOnly = std::memchr(data, '\r', size) == nullptr;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = size;
        if (lineFeedsOnly) {
            if (const void* found = std::memchr(data + start, '\n', size - start)) {
                end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            }
        } else {
            end = static_cast<std::size_t>(lineEndFrom(data + start, data + size) - data);
        }
        if (end == size) {
            line(start, end, size);
            return;
        }
        const std::size_t next =
            end + (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n' ? 2 : 1);
        std::size_t run = 0;
        while (size - next - run >= 8 && littleEndianWord(data + next + run) == eightLineFeeds) {
            run += 8;
        }
        while (next + run < size && data[next + run] == '\n') {
            ++run;
        }
        line(start, end, next);
        if (run > 0) {
            emptyLines(next, run);
        }
        start = next + run;
    }
}

// Calls `use(start, end)` for each line of `text`, its line end left out; `end` is where the
// line end begins, or the text's size for a last line without one.
template <typename Use>
void eachLine(std::string_view text, Use use) {
    eachWireLine(
        text, [&use](std::size_t start, std::size_t end, std::size_t) { use(start, end); },
        [&use](std::size_t from, std::size_t count) {
            for (std::size_t line = from; line < from + count; ++line) {
                use(line, line);
            }
        });
}

std::size_t wireLength(std::string_view line) noexcept {
    return line.size() + (!line.empty() && line.front() == '.' ? 1 : 0);
}

bool isLiteral(unsigned char byte) noexcept {
    return byte >= 33 && byte <= 126 && byte != '=';
}

void appendEscaped(std::string& out, unsigned char byte) {
    out += '=';
    appendHex(out, byte);
}

// One line of the text, without its line end, as encoded lines joined by soft breaks.
void appendEncodedLine(std::string& out, std::string_view line) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // White space at the end of a line would be taken away by a gateway: escaped there.
        const bool plain = isLiteral(byte) || ((byte == ' ' || byte == '\t') && !last);
        const std::size_t width = plain ? 1 : 3;
        // The last piece of the line may use all 76; any other leaves room for the '='.
        const bool fitsAsLast = last && column + width <= longestEncodedLine;
        if (!fitsAsLast && column + width > longestEncodedLine - 1) {
            out += "=\r\n";
            column = 0;
        }
        if (plain) {
            out += line[i];
        } else {
            appendEscaped(out, byte);
        }
        column += width;
    }
}

}  // namespace

WireShape wireShapeOf(std::string_view text) noexcept {
    WireShape shape;
    eachWireLine(
        text,
        [&shape, text](std::size_t start, std::size_t end, std::size_t next) {
            const std::size_t dot = start < end && text[start] == '.' ? 1 : 0;
            shape.overlong = shape.overlong || end - start + dot > LONGEST_WIRE_LINE;
            // A lone LF or CR gains its other half; the last line has no line end.
            shape.dots += dot;
            shape.growth += dot + (next - end == 1 ? 1 : 0);
        },
        [&shape](std::size_t, std::size_t count) { shape.growth += count; });
    return shape;
}

bool hasLineStartingWithDot(std::string_view text) noexcept {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    if (size == 0) {
        return false;
    }
    if (bytes[0] == '.') {
        return true;
    }
    // Blocks without a way out inside them, so that the compiler compares many bytes a step;
    // each pair looked at is an LF and the byte after it.
    constexpr std::size_t block = 256;
    std::size_t i = 0;
    for (; size - i > block; i += block) {
        // A byte wide, so that the compiler keeps sixteen of them in one register.
        unsigned char found = 0;
        for (std::size_t j = i; j < i + block; ++j) {
            found |= static_cast<unsigned char>((bytes[j] == '\n') & (bytes[j + 1] == '.'));
        }
        if (found != 0) {
            return true;
        }
    }
    for (; i + 1 < size; ++i) {
        if (bytes[i] == '\n' && bytes[i + 1] == '.') {
            return true;
        }
    }
    return false;
}

bool hasOverlongLine(std::string_view text) noexcept {
    return wireShapeOf(text).overlong;
}

namespace {

// The lines of `text` with CR LF line ends, each line's leading '.' doubled when `doubleDots`.
template <bool doubleDots>
char* writeLines(std::string_view text, char* out) noexcept {
    const char* const data = text.data();
    eachWireLine(
        text,
        [&out, data, size = text.size()](std::size_t start, std::size_t end, std::size_t) {
            if (doubleDots && start < end && data[start] == '.') {
                *out++ = '.';
            }
            // memmove: in place, the line may still overlap where it goes.
            std::memmove(out, data + start, end - start);
            out += end - start;
            if (end < size) {
                *out++ = '\r';
                *out++ = '\n';
            }
        },
        [&out](std::size_t, std::size_t count) {
            for (; count >= 8; count -= 8) {
                std::memcpy(out, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", 16);
                out += 16;
            }
            for (; count > 0; --count) {
                *out++ = '\r';
                *out++ = '\n';
            }
        });
    return out;
}

}  // namespace

char* writeWireLines(std::string_view text, char* out) noexcept {
    return writeLines<true>(text, out);
}

char* writeCrLfLines(std::string_view text, char* out) noexcept {
    return writeLines<false>(text, out);
}

namespace {

// Whether some of eight bytes is an LF: exact as to whether, though not as to which.
bool holdsLineFeed(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t other = word ^ eightLineFeeds;
    return ((other - ones) & ~other & (0x80 * ones)) != 0;
}

// The last LF before `end` and from `begin` on, sixteen bytes a step while they hold none;
// null when there is none.
const char* lastLineFeed(const char* begin, const char* end) noexcept {
    while (end - begin >= 16 && !holdsLineFeed(littleEndianWord(end - 8)) &&
           !holdsLineFeed(littleEndianWord(end - 16))) {
        end -= 16;
    }
    for (; end - begin >= 8; end -= 8) {
        if (const std::uint64_t found = bytesEqualTo(littleEndianWord(end - 8), '\n'); found != 0) {
            return end - 8 + (63 - std::countl_zero(found)) / 8;
        }
    }
    while (end > begin) {
        if (*--end == '\n') {
            return end;
        }
    }
    return nullptr;
}

}  // namespace

char* lineFeedsToCrLfInPlace(char* text, std::size_t size, std::size_t lineFeeds) noexcept {
    char* const end = text + size + lineFeeds;
    char* out = end;
    const char* unread = text + size;
    // Between the bytes still to read and those written lie as many bytes as LFs are left, so
    // no write reaches a byte not read yet; once none is left, the rest lies where it goes.
    while (lineFeeds > 0) {
        const char* lineFeed = lastLineFeed(text, unread);
        if (lineFeed == nullptr) {
            break;  // fewer LFs than counted: the caller's count was wrong, nothing more to do
        }
        const auto tail = static_cast<std::size_t>(unread - (lineFeed + 1));
        out -= tail;
        std::memmove(out, lineFeed + 1, tail);
        // The empty lines that the wrap leaves of a run of spaces, eight at a time.
        const char* runStart = lineFeed;
        while (runStart - text >= 8 &&
               lineFeeds - static_cast<std::size_t>(lineFeed + 1 - runStart) >= 8 &&
               littleEndianWord(runStart - 8) == eightLineFeeds) {
            runStart -= 8;
        }
        for (std::size_t run = static_cast<std::size_t>(lineFeed - runStart); run >= 8; run -= 8) {
            out -= 16;
            std::memcpy(out, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", 16);
        }
        for (std::size_t run = static_cast<std::size_t>(lineFeed - runStart) % 8 + 1; run > 0;
             --run) {
            out -= 2;
            std::memcpy(out, "\r\n", 2);
        }
        lineFeeds -= static_cast<std::size_t>(lineFeed + 1 - runStart);
        unread = runStart;
    }
    return end;
}

std::string quotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2 + 16);
    eachLine(text, [&](std::size_t start, std::size_t end) {
        appendEncodedLine(out, text.substr(start, end - start));
        if (end < text.size()) {
            out += "\r\n";
        }
    });
    return out;
}

std::string brokenIntoWireLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / LONGEST_WIRE_LINE + 16);
    std::size_t start = 0;
    eachLine(text, [&](std::size_t lineStart, std::size_t end) {
        out.append(text, start, lineStart - start);  // the line end before this line
        std::string_view rest = text.substr(lineStart, end - lineStart);
        while (wireLength(rest) > LONGEST_WIRE_LINE) {
            const std::size_t piece =
                rest.front() == '.' ? LONGEST_WIRE_LINE - 1 : LONGEST_WIRE_LINE;
            out.append(rest.substr(0, piece));
            out += '\n';
            rest.remove_prefix(piece);
        }
        out.append(rest);
        start = end;
    });
    out.append(text, start);
    return out;
}

}  // namespace mail
