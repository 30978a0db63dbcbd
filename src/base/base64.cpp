#include "base/base64.hpp"

#include <cstdint>

namespace base64 {

namespace {

constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t groupBytes = 3;
constexpr std::size_t groupCharacters = 4;

// The value of each alphabet character, and `notADigit` for every other byte.
constexpr unsigned char notADigit = 0xFF;
struct DigitValues {
    unsigned char of[256];
    constexpr DigitValues() : of() {
        for (unsigned char& value : of) {
            value = notADigit;
        }
        for (unsigned char i = 0; i < 64; ++i) {
            of[static_cast<unsigned char>(digits[i])] = i;
        }
    }
};
constexpr DigitValues digitValues;

unsigned byteAt(std::string_view bytes, std::size_t i) noexcept {
    return static_cast<unsigned char>(bytes[i]);
}

// Writes the four characters of the group of `count` (1 to 3) bytes from bytes[i] to `out`.
char* writeGroup(std::string_view bytes, std::size_t i, std::size_t count, char* out) noexcept {
    std::uint32_t group = byteAt(bytes, i) << 16;
    if (count > 1) {
        group |= byteAt(bytes, i + 1) << 8;
    }
    if (count > 2) {
        group |= byteAt(bytes, i + 2);
    }
    out[0] = digits[group >> 18 & 63];
    out[1] = digits[group >> 12 & 63];
    out[2] = count > 1 ? digits[group >> 6 & 63] : '=';
    out[3] = count > 2 ? digits[group & 63] : '=';
    return out + groupCharacters;
}

// How many groups of four characters one line holds: `lineLength` taken down to a multiple
// of 4, but at least one group; none for 0, which means one line whatever its length.
std::size_t groupsALine(std::size_t lineLength) noexcept {
    if (lineLength == 0) {
        return static_cast<std::size_t>(-1);
    }
    return lineLength < groupCharacters ? 1 : lineLength / groupCharacters;
}

}  // namespace

std::size_t encodedLength(std::size_t bytes, std::size_t lineLength) noexcept {
    const std::size_t groups = bytes / groupBytes + (bytes % groupBytes != 0 ? 1 : 0);
    if (lineLength == 0 || groups == 0) {
        return groups * groupCharacters;
    }
    const std::size_t perLine = groupsALine(lineLength);
    const std::size_t lines = groups / perLine + (groups % perLine != 0 ? 1 : 0);
    return groups * groupCharacters + 2 * (lines - 1);
}

void append(std::string& out, std::string_view bytes, std::size_t lineLength) {
    const std::size_t start = out.size();
    out.resize(start + encodedLength(bytes.size(), lineLength));
    char* next = out.data() + start;
    const std::size_t perLine = groupsALine(lineLength);
    std::size_t groupsOnLine = 0;
    for (std::size_t i = 0; i < bytes.size(); i += groupBytes) {
        if (groupsOnLine == perLine) {
            *next++ = '\r';
            *next++ = '\n';
            groupsOnLine = 0;
        }
        const std::size_t left = bytes.size() - i;
        next = writeGroup(bytes, i, left < groupBytes ? left : groupBytes, next);
        ++groupsOnLine;
    }
}

std::string encoded(std::string_view bytes) {
    std::string text;
    append(text, bytes);
    return text;
}

std::optional<std::string> decoded(std::string_view text) {
    if (text.size() % groupCharacters != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string bytes;
    bytes.reserve(text.size() / groupCharacters * groupBytes);
    for (std::size_t i = 0; i < text.size(); i += groupCharacters) {
        const bool last = i + groupCharacters == text.size();
        const std::size_t digitCount = groupCharacters - (last ? padding : 0);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < groupCharacters; ++k) {
            unsigned char value = 0;
            if (k < digitCount) {
                value = digitValues.of[static_cast<unsigned char>(text[i + k])];
                if (value == notADigit) {
                    return std::nullopt;
                }
            }
            group = group << 6 | value;
        }
        // The bits below the last byte that padding leaves over are zero in the one canonical
        // form; any other would let two texts stand for the same bytes.
        if ((digitCount == 2 && (group & 0xFFFF) != 0) ||
            (digitCount == 3 && (group & 0xFF) != 0)) {
            return std::nullopt;
        }
        bytes += static_cast<char>(group >> 16);
        if (digitCount > 2) {
            bytes += static_cast<char>(group >> 8 & 0xFF);
        }
        if (digitCount > 3) {
            bytes += static_cast<char>(group & 0xFF);
        }
    }
    return bytes;
}

}  // namespace base64
