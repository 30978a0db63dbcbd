/*
 * Tests an attachment's name and makes a displayable form of it, both from one table of hidden
 * characters. nameFault returns the reason for the first rule a name breaks, and its later steps
 * rely on the earlier ones having passed. shownName takes any bytes, even a name that nameFault
 * refuses, and goes through them one UTF-8 sequence at a time. Nothing is kept between calls.
 */
#include "checks/file_names.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "mail/encoded_words.hpp"

namespace attachments {

namespace {

// Both ends belong to the range, so a single character has `first` equal to `last`.
struct Range {
    char32_t first;
    char32_t last;
};

// Unicode's general category Cf (as of version 15), the C1 controls, U+2028 and U+2029.
constexpr Range hiddenCharacters[] = {
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},
    {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// Without the cast, a byte such as 0xC3 would be negative where char is signed, and so count as
// below 0x20.
bool isControlByte(char c) noexcept {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// The code point of the well-formed sequence of `length` bytes at the start of `text`.
char32_t codePoint(std::string_view text, std::size_t length) noexcept {
    const auto byteAt = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The shifted mask strips the lead byte's length bits: for 0xC2 0xAD it is 0x1F, which leaves
    // 0x02, and 0x02 << 6 | 0x2D is 0xAD.
    char32_t value = byteAt(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = value << 6 | (byteAt(i) & 0x3F);
    }
    return value;
}

std::string hexCodePoint(char32_t character) {
    std::string text = "U+";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned digit = (character >> shift) & 0xF;
        // Shifts below 16 print even a zero, so at least four digits come out: U+00AD, but
        // U+1D173.
        started = started || digit != 0 || shift < 16;
        if (started) {
            text += "0123456789ABCDEF"[digit];
        }
    }
    return text;
}

}  // namespace

bool isHiddenCharacter(char32_t character) noexcept {
    for (const Range& range : hiddenCharacters) {
        if (character >= range.first && character <= range.last) {
            return true;
        }
    }
    return false;
}

std::string nameFault(std::string_view name) {
    if (name.size() > FILE_NAME_LIMIT) {
        return "its name is too long (" + std::to_string(name.size()) + " bytes, more than " +
               std::to_string(FILE_NAME_LIMIT) + ")";
    }
    if (name.empty()) {
        return "its name is empty";
    }
    for (const char c : name) {
        if (isControlByte(c)) {
            return "its name holds a control byte";
        }
    }
    if (!mail::isUtf8(name)) {
        return "its name is not UTF-8";
    }
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = std::max<std::size_t>(utf8SequenceLength(name.substr(i)), 1);
        // A single byte is taken as it is, since codePoint's mask would cut 'A' (0x41) to 0x01.
        const char32_t character = length == 1 ? name[i] : codePoint(name.substr(i), length);
        if (isHiddenCharacter(character)) {
            return "its name holds " + hexCodePoint(character) + ", which does not show as it is";
        }
        i += length;
    }
    return {};
}

std::string shownName(std::string_view name) {
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8SequenceLength(name.substr(i));
        const std::size_t taken = length == 0 ? 1 : length;
        // This counts the bytes taken from the name, even where a single '?' will stand for them:
        // after 59 bytes, a two-byte character is left out whole.
        if (shown.size() + taken > SHOWN_NAME_LIMIT) {
            return shown + "...";
        }
        const bool hidden = length == 0 ? isControlByte(name[i]) || (name[i] & 0x80) != 0
                                        : isHiddenCharacter(codePoint(name.substr(i), length));
        shown += hidden ? std::string_view("?") : name.substr(i, taken);
        i += taken;
    }
    return shown;
}

}  // namespace attachments
