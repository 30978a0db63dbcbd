#include "mail/body_encoding.hpp"

#include <algorithm>
#include <cstring>

#include "base/text.hpp"

namespace mail {

namespace {

// RFC 2045's limit on an encoded line, its CR LF not counted.
constexpr std::size_t longestEncodedLine = 76;

// The position after the line end that starts at `at` (CR LF counts as one).
std::size_t afterLineEnd(std::string_view text, std::size_t at) noexcept {
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

// Calls `use(start, end)` for each line of `text`, its line end left out; `end` is where the
// line end begins, or the text's size for a last line without one.
template <typename Use>
void eachLine(std::string_view text, Use use) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = start + lineLength(text.substr(start));
        use(start, end);
        if (end == text.size()) {
            return;
        }
        start = afterLineEnd(text, end);
    }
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

std::size_t lineLength(std::string_view text) noexcept {
    // An empty line, of which a wrapped run of spaces leaves millions, ends sooner than a
    // search call would return.
    if (!text.empty() && (text.front() == '\n' || text.front() == '\r')) {
        return 0;
    }
    constexpr std::size_t window = 128;
    for (std::size_t start = 0; start < text.size(); start += window) {
        const char* const from = text.data() + start;
        const std::size_t size = std::min(window, text.size() - start);
        std::size_t length = size;
        for (const char end : {'\n', '\r'}) {
            if (const void* found = std::memchr(from, end, length)) {
                length = static_cast<std::size_t>(static_cast<const char*>(found) - from);
            }
        }
        if (length < size) {
            return start + length;
        }
    }
    return text.size();
}

bool hasOverlongLine(std::string_view text) noexcept {
    bool overlong = false;
    eachLine(text, [&](std::size_t start, std::size_t end) {
        overlong = overlong || wireLength(text.substr(start, end - start)) > LONGEST_WIRE_LINE;
    });
    return overlong;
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
