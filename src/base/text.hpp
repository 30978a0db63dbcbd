// The text rules every layer shares, so that they agree.
// Letter case and white space of ASCII text, as protocol names, host names, numbers and the
// wrap read them: bytes 0x80 and above are never letters or white space here, whatever the
// C locale would say. And well-formed UTF-8 (RFC 3629), as the JSON answer and the mail
// headers both judge it. And the one decimal number reader that settings and CONTENT_LENGTH
// share, the one reader of numbers with a fraction or an exponent, the hexadecimal digits, and
// the UTF-8 form of a code point.
#pragma once

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// The six white-space bytes of the C locale: space, tab, LF, VT, FF and CR.
inline bool isAsciiSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The blanks of HTTP and MIME header values (optional white space): space and tab only.
inline bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// `text` without the blanks at its start and end.
inline std::string_view trimBlanks(std::string_view text) noexcept {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

inline char lowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy of `text` with its ASCII letters in lower case.
inline std::string lowerAsciiText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = lowerAscii(c);
    }
    return lower;
}

// True when both texts have the same bytes once ASCII letters are taken in lower case.
inline bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The value of a hexadecimal digit in either letter case, or -1 for any other byte. The form
// reader keeps its own reading of "%XX", which decodes any two bytes on purpose.
inline int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = lowerAscii(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Calls `use` with each word of `text` in order, the words being the runs of bytes between
// bytes for which `isSeparator` is true; true as soon as `use` returns true for one.
template <typename IsSeparator, typename Use>
bool anyWord(std::string_view text, IsSeparator isSeparator, Use use) {
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && isSeparator(text[position])) {
            ++position;
        }
        std::size_t end = position;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        if (end > position && use(text.substr(position, end - position))) {
            return true;
        }
        position = end;
    }
    return false;
}

// An operator's list: entries separated by white space or commas. The one rule for every
// such setting (hosts, recipients, redirects, trap fields, origins, extensions, hostnames,
// NO_PROXY) and for the header names a browser lists.
inline bool isListSeparator(char c) noexcept {
    return c == ',' || isAsciiSpace(c);
}

// Calls `use` with each entry of such a list in order; true as soon as `use` returns true.
template <typename Use>
bool anyListEntry(std::string_view list, Use use) {
    return anyWord(list, isListSeparator, use);
}

// Whether an entry of the list equals `text`, ignoring ASCII letter case.
inline bool listHoldsIgnoringCase(std::string_view list, std::string_view text) noexcept {
    return anyListEntry(list,
                        [text](std::string_view entry) { return equalIgnoringCase(entry, text); });
}

// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `text`,
// or 0 when none starts there (an ASCII byte included). The range of the second byte narrows
// for E0, ED, F0 and F4, which rules out overlong forms, surrogates and code points above
// U+10FFFF.
inline std::size_t utf8SequenceLength(std::string_view text) noexcept {
    if (text.empty()) {
        return 0;
    }
    const auto byteAt = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(0);
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byteAt(1) < secondLow || byteAt(1) > secondHigh) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byteAt(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Appends the UTF-8 form of the code point `point` (at most U+10FFFF, no surrogate) to `out`.
inline void appendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// The decimal number that the run of ASCII digits at the start of a text spells, clamped to
// UINT64_MAX when it is larger, and how many digits there were (0 when the text starts with
// none; the value is then 0). Callers decide what may come before and after the digits.
struct LeadingDecimal {
    std::uint64_t value = 0;
    std::size_t digits = 0;
};

inline LeadingDecimal leadingDecimal(std::string_view text) noexcept {
    constexpr std::uint64_t most = UINT64_MAX;
    LeadingDecimal number;
    while (number.digits < text.size() && text[number.digits] >= '0' &&
           text[number.digits] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[number.digits] - '0');
        number.value = number.value > (most - digit) / 10 ? most : number.value * 10 + digit;
        ++number.digits;
    }
    return number;
}

// Whether `text` is a plain decimal number as scores are written: an optional '-', digits,
// then optionally '.' and digits ("5", "-0.5", "1003.3"; not ".5", "5.", "+1" or "1e3").
inline bool isPlainDecimal(std::string_view text) noexcept {
    if (text.starts_with('-')) {
        text.remove_prefix(1);
    }
    const LeadingDecimal whole = leadingDecimal(text);
    if (whole.digits == 0) {
        return false;
    }
    text.remove_prefix(whole.digits);
    if (text.empty()) {
        return true;
    }
    return text.front() == '.' && text.size() > 1 &&
           leadingDecimal(text.substr(1)).digits == text.size() - 1;
}

// The high bit of each of the eight bytes of `word` that equals `byte`, and no other bit.
// Exact for every byte: no carry crosses from one byte into the next. The loops that look for
// one byte eight at a time (the line ends of the wire form, the spaces of the wrap) use it.
inline std::uint64_t bytesEqualTo(std::uint64_t word, char byte) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t other = word ^ (static_cast<unsigned char>(byte) * ones);  // 0 where equal
    return ~(((other & (0x7F * ones)) + 0x7F * ones) | other) & (0x80 * ones);
}

// The eight bytes at `bytes` as one word whose bits 8i to 8i + 7 hold byte i, on a machine of
// either byte order: the index of a byte that bytesEqualTo marks is then its lowest set bit / 8.
inline std::uint64_t littleEndianWord(const char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The double nearest the number that all of `text` writes, in the form JSON gives numbers (an
// optional '-', digits, optionally '.' and digits, optionally an exponent; callers check the
// form), or nothing when a double cannot hold it: its magnitude too large, or too small to be
// anything but zero. Read by strtod in the C locale, which the program never leaves: the
// run-time's from_chars would do the same, but its code asks libm for the rounding mode, and
// every request would then pay for loading libm. Raises std::bad_alloc.
inline std::optional<double> decimalFraction(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // ERANGE also comes with a subnormal result, which a double does hold.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const bool outOfRange =
        errno == ERANGE && (value == 0 || value == infinity || value == -infinity);
    if (copy.empty() || end != copy.c_str() + copy.size() || outOfRange) {
        return std::nullopt;
    }
    return value;
}

// The hexadecimal digits of byte values: in upper case as percent-encoding, Q-encoded words and
// quoted-printable write them, in lower case as JSON's escapes and digests are written.
enum class HexLetters { upper, lower };

// The digit of the low four bits of `value`.
inline char hexDigit(unsigned value, HexLetters letters = HexLetters::upper) noexcept {
    const char* digits = letters == HexLetters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    return digits[value & 15];
}

// Appends the two digits of `byte`, the high one first.
inline void appendHex(std::string& out, unsigned char byte,
                      HexLetters letters = HexLetters::upper) {
    out += hexDigit(byte >> 4, letters);
    out += hexDigit(byte, letters);
}

// Appends `value` in decimal, as printf's "%0<width>lld" writes it: a '-' before a negative
// number, and zeros after it to make `width` characters in all. The mail's Date and
// Message-ID are written so, without the C library's formatted printing, which a fresh process
// would load and run for two lines.
inline void appendDecimal(std::string& out, long long value, int width = 1) {
    char digits[24];
    int count = 0;
    // The magnitude as unsigned, so that the most negative value has one too.
    unsigned long long magnitude = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out += '-';
        --width;
    }
    for (int pad = width - count; pad > 0; --pad) {
        out += '0';
    }
    while (count > 0) {
        out += digits[--count];
    }
}
