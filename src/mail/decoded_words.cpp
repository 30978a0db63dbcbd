#include "mail/decoded_words.hpp"

#include "base/text.hpp"

namespace mail {

namespace {

struct Word {
    std::size_t length = 0;  // 0: no word starts here
    std::string bytes;
};

int base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// As lenient readers are: characters outside the alphabet are passed over, '=' ends it.
std::string fromBase64(std::string_view text) {
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const int value = base64Value(c);
        if (value < 0) {
            continue;
        }
        bits = (bits << 6 | static_cast<unsigned>(value)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

std::string fromQ(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
        if (text[i] == '=' && high >= 0 && low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += text[i] == '_' ? ' ' : text[i];
        }
    }
    return bytes;
}

std::string latin1AsUtf8(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | byte >> 6);
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The encoded-word at the start of `text`, if one is.
Word wordAt(std::string_view text) {
    if (!text.starts_with("=?")) {
        return {};
    }
    const std::size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == 2 || charsetEnd + 2 >= text.size() ||
        text[charsetEnd + 2] != '?') {
        return {};
    }
    const char encoding = lowerAscii(text[charsetEnd + 1]);
    const std::size_t start = charsetEnd + 3;
    const std::size_t end = text.find("?=", start);
    if ((encoding != 'b' && encoding != 'q') || end == std::string_view::npos) {
        return {};
    }
    const std::string_view charset = text.substr(2, charsetEnd - 2);
    const std::string_view encoded = text.substr(start, end - start);
    for (const char c : charset) {
        if (isAsciiSpace(c)) {
            return {};
        }
    }
    for (const char c : encoded) {
        if (isAsciiSpace(c)) {
            return {};
        }
    }
    std::string bytes = encoding == 'b' ? fromBase64(encoded) : fromQ(encoded);
    const std::string_view name = charset.substr(0, charset.find('*'));
    if (!equalIgnoringCase(name, "utf-8") && !equalIgnoringCase(name, "us-ascii")) {
        bytes = latin1AsUtf8(bytes);
    }
    return {end + 2, std::move(bytes)};
}

}  // namespace

std::string decodedAsReadersShow(std::string_view text) {
    std::string shown;
    bool afterWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        Word word = wordAt(text.substr(i));
        if (word.length > 0) {
            shown += word.bytes;
            i += word.length;
            afterWord = true;
            continue;
        }
        if (afterWord && isAsciiSpace(text[i])) {
            // White space only between two words is dropped: look past it for the next word.
            std::size_t next = i;
            while (next < text.size() && isAsciiSpace(text[next])) {
                ++next;
            }
            if (wordAt(text.substr(next)).length > 0) {
                i = next;
                continue;
            }
        }
        shown += text[i];
        ++i;
        afterWord = false;
    }
    return shown;
}

}  // namespace mail
