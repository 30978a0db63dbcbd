/*
 * Checks a JSON text strictly and rewrites it in a canonical form, in one pass without recursion.
 * canonical() owns the position `at`, which the string and number readers move past what they
 * accept, and a stack of open containers whose top decides what may follow a value. Failure is an
 * empty optional passed straight up; nothing is repaired or resumed, so the position after a
 * failed read has no meaning. Escapes are resolved before names are compared or text is written,
 * so different spellings of one string come out alike.
 */
#include "support/json_reference.hpp"

#include <charconv>
#include <set>
#include <string>
#include <vector>

namespace json_reference {

namespace {

struct Open {
    bool object = false;
    bool empty = true;
    std::set<std::string> names;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The code point of the UTF-8 sequence at text[at], moving `at` past it; -1 when it is not a
// well-formed one: by the code point's value, not by a table of lead bytes.
long decodeUtf8(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int extra = 0;
    long point = 0;
    if (lead >= 0xF0 && lead <= 0xF7) {
        extra = 3;
        point = lead & 0x07;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        point = lead & 0x0F;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        extra = 1;
        point = lead & 0x1F;
    } else {
        return -1;
    }
    // The sequence takes extra + 1 bytes, so the text must have more than `extra` left from the
    // lead byte on.
    if (text.size() - at <= static_cast<std::size_t>(extra)) {
        return -1;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next >> 6) != 2) {
            return -1;
        }
        point = (point << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length, by number of extra bytes. It rejects
    // overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values above
    // 0x10FFFF are refused with them.
    static const long smallest[] = {0, 0x80, 0x800, 0x10000};
    if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return -1;
    }
    at += static_cast<std::size_t>(extra) + 1;
    return point;
}

// Splits off six bits at a time from the low end until the rest fits the lead byte, whose room
// shrinks by one bit per continuation byte. For 0x20AC it stores AC, then 82, leaving 2 with count
// 2; the prefix is 0xE0, so the output is E2 82 AC. The stored bytes are written in reverse,
// highest bits first.
void encodeUtf8(long point, std::string& out) {
    if (point < 0x80) {
        out += static_cast<char>(point);
        return;
    }
    char bytes[4];
    int count = 0;
    long limit = 0x3F;
    while (point > limit) {
        bytes[count++] = static_cast<char>(0x80 | (point & 0x3F));
        point >>= 6;
        limit >>= 1;
    }
    const int prefix = (0xFF << (7 - count)) & 0xFF;
    out += static_cast<char>(prefix | point);
    while (count > 0) {
        out += bytes[--count];
    }
}

// The value of four hexadecimal digits at `at`, or -1 when fewer characters remain or one is no
// such digit.
long hex4(std::string_view text, std::size_t at) {
    if (text.size() < at + 4) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const char* digits = "0123456789abcdef0123456789ABCDEF";
        const char* found = nullptr;
        for (const char* d = digits; *d != '\0'; ++d) {
            if (*d == c) {
                found = d;
                break;
            }
        }
        if (found == nullptr) {
            return -1;
        }
        // The digit string holds 16 lower-case and then 16 upper-case forms, so the remainder
        // gives the value: 'A' is at index 26, and 26 % 16 is 10.
        value = value * 16 + (found - digits) % 16;
    }
    return value;
}

// A string from its opening quote at text[at]; nothing when it is not well formed.
std::optional<std::string> stringAt(std::string_view text, std::size_t& at) {
    std::string out;
    ++at;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            return out;
        }
        // Raw control characters are not allowed inside a JSON string; they have to be written as
        // escapes.
        if (static_cast<unsigned char>(c) < 0x20) {
            return std::nullopt;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            const long point = decodeUtf8(text, at);
            if (point < 0) {
                return std::nullopt;
            }
            encodeUtf8(point, out);
            continue;
        }
        if (c != '\\') {
            out += c;
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) {
            return std::nullopt;
        }
        const char kind = text[at + 1];
        const std::string_view simple = "\"\\/bfnrt";
        const std::string_view meant = "\"\\/\b\f\n\r\t";
        // The two strings run in parallel: 'n' is at index 5 of `simple`, and index 5 of `meant`
        // is the line feed.
        if (const std::size_t which = simple.find(kind); which != std::string_view::npos) {
            out += meant[which];
            at += 2;
            continue;
        }
        if (kind != 'u') {
            return std::nullopt;
        }
        long point = hex4(text, at + 2);
        // This may step past the end of the text, but hex4 has then given -1 and the next test
        // returns before `at` is used again.
        at += 6;
        if (point < 0 || (point >= 0xDC00 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        if (point >= 0xD800 && point <= 0xDBFF) {
            if (text.substr(at, 2) != "\\u") {
                return std::nullopt;
            }
            const long low = hex4(text, at + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            point = ((point - 0xD800) << 10 | (low - 0xDC00)) + 0x10000;
            at += 6;
        }
        encodeUtf8(point, out);
    }
    return std::nullopt;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number's literal from text[at]; nothing when it does not follow the grammar or a double
// cannot hold it.
std::optional<std::string> numberAt(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    std::size_t i = at;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    const std::size_t integer = i;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    if (i == integer || (text[integer] == '0' && i - integer > 1)) {
        // No digit, or a leading zero followed by more digits: the zero alone is the number.
        if (i == integer) {
            return std::nullopt;
        }
        // For "012" the literal is "0"; the "12" stays unread, and canonical() refuses it because
        // no separator or end comes before it.
        i = integer + 1;
    }
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        if (i == fraction) {
            return std::nullopt;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent = i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        if (i == exponent) {
            return std::nullopt;
        }
    }
    // The conversion serves as a range check: 1e999 fits the grammar but not a double. The result
    // keeps the literal as written, so 1.0 and 1 stay different.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + i, value);
    if (error != std::errc() || end != text.data() + i) {
        return std::nullopt;
    }
    at = i;
    return std::string(text.substr(start, i - start));
}

}  // namespace

std::optional<std::string> canonical(std::string_view text, std::size_t maxSize, int maxDepth) {
    if (text.size() > maxSize) {
        return std::nullopt;
    }
    std::vector<Open> open;
    std::string out;
    std::size_t at = 0;
    const auto skip = [&] {
        while (at < text.size() && isSpace(text[at])) {
            ++at;
        }
    };
    // A member's name and its ':', which no other member of `object` may have had.
    const auto memberName = [&](Open& object) {
        if (at >= text.size() || text[at] != '"') {
            return false;
        }
        std::optional<std::string> name = stringAt(text, at);
        if (!name || !object.names.insert(*name).second) {
            return false;
        }
        skip();
        if (at >= text.size() || text[at] != ':') {
            return false;
        }
        ++at;
        out += '"' + *name + "\":";
        return true;
    };
    bool done = false;
    // Each turn reads one value, or closes a container; `wantValue` says which is due.
    bool wantValue = true;
    while (!done) {
        skip();
        if (at >= text.size()) {
            return std::nullopt;
        }
        if (wantValue) {
            const char c = text[at];
            if (c == '[' || c == '{') {
                // Tested before the push, so with maxDepth 2 the third nested bracket fails, and
                // with 0 just scalars pass.
                if (static_cast<int>(open.size()) == maxDepth) {
                    return std::nullopt;
                }
                open.push_back({c == '{', true, {}});
                out += c;
                ++at;
                skip();
                // The closing bracket is left unread for the branch that ends containers. This is
                // the one place where a bracket may directly follow the opening; after a comma a
                // value is due, so "[1,]" fails.
                if (at < text.size() && text[at] == (c == '{' ? '}' : ']')) {
                    wantValue = false;
                    continue;
                }
                if (c == '{' && !memberName(open.back())) {
                    return std::nullopt;
                }
                open.back().empty = false;
                continue;
            }
            std::optional<std::string> scalar;
            if (c == '"') {
                scalar = stringAt(text, at);
                if (scalar) {
                    scalar = '"' + *scalar + '"';
                }
            } else if (c == '-' || isDigit(c)) {
                scalar = numberAt(text, at);
                if (scalar) {
                    scalar = '#' + *scalar;
                }
            } else {
                for (const char* word : {"true", "false", "null"}) {
                    // A prefix is enough here: "trueish" is taken as true, and the leftover "ish"
                    // fails on the next turn or at the final end check.
                    if (text.substr(at).starts_with(word)) {
                        scalar = word;
                        at += std::string_view(word).size();
                        break;
                    }
                }
            }
            if (!scalar) {
                return std::nullopt;
            }
            out += *scalar;
            wantValue = false;
            if (open.empty()) {
                done = true;
            }
            continue;
        }
        // After a value: a ',' and the next one, or the container's end.
        const char c = text[at];
        // The stack cannot be empty here, since a scalar outside all containers and the closing of
        // the outermost one both set `done`.
        Open& inner = open.back();
        if (c == (inner.object ? '}' : ']')) {
            out += c;
            ++at;
            open.pop_back();
            if (open.empty()) {
                done = true;
            }
            continue;
        }
        if (c != ',' || inner.empty) {
            return std::nullopt;
        }
        ++at;
        out += ',';
        if (inner.object) {
            skip();
            // In an object the name and its ':' are read together with the comma, so the next turn
            // has just the value to read.
            if (!memberName(inner)) {
                return std::nullopt;
            }
        }
        wantValue = true;
    }
    // White space may follow the value, but a second value or any other text makes the whole input
    // invalid.
    skip();
    if (at != text.size()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace json_reference
