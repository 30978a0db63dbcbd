#include "mail/attachment.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "mail/encoded_words.hpp"
#include "mail/message_id.hpp"

namespace mail {

namespace {

// The bytes that RFC 8187 lets an extended value carry as they are; all else goes as %XX.
bool isAttributeByte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

std::string percentEncoded(std::string_view bytes) {
    std::string encoded;
    for (const char c : bytes) {
        if (isAttributeByte(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            appendHex(encoded, byte);
        }
    }
    return encoded;
}

// The bytes of the UTF-8 character that starts at name[i]: a section never splits one.
std::size_t characterAt(std::string_view name, std::size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return length < name.size() - i ? length : name.size() - i;
}

// " filename*=utf-8''..." on one line, or as many numbered sections as it takes, each line
// but the last ending in ';'.
std::string extendedFilename(std::string_view name) {
    const std::string whole = " filename*=utf-8''" + percentEncoded(name);
    if (whole.size() <= HEADER_LINE_LIMIT) {
        return whole;
    }
    std::string lines;
    std::size_t i = 0;
    for (int section = 0; i < name.size(); ++section) {
        std::string line = " filename*" + std::to_string(section) + "*=";
        if (section == 0) {
            line += "utf-8''";
        } else {
            lines += ";\r\n";
        }
        const std::size_t room = HEADER_LINE_LIMIT - 1;  // the ';' after all but the last
        bool took = false;
        while (i < name.size()) {
            const std::size_t length = characterAt(name, i);
            const std::string piece = percentEncoded(name.substr(i, length));
            if (took && line.size() + piece.size() > room) {
                break;
            }
            line += piece;
            took = true;
            i += length;
        }
        lines += line;
    }
    return lines;
}

// " name=\"...\"" with the name as encoded-words, folded inside the quotes: readers that
// know only RFC 2047 decode them there, and words with white space between join up.
std::string encodedName(std::string_view name) {
    const std::string start = " name=\"";
    std::string lines = start;
    const std::vector<std::string> words = encodedWords(name, HEADER_LINE_LIMIT - start.size() - 1);
    for (std::size_t k = 0; k < words.size(); ++k) {
        lines += k == 0 ? "" : "\r\n ";
        lines += words[k];
    }
    return lines + "\"";
}

}  // namespace

bool isPlainName(std::string_view name) noexcept {
    if (name.empty() || name.size() > PLAIN_NAME_LIMIT ||
        name.find("=?") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::string attachmentHeaders(const Attachment& attachment) {
    const bool plain = isPlainName(attachment.name);
    std::string headers = "Content-Type: " + attachment.contentType + ";\r\n";
    headers += plain ? " name=\"" + attachment.name + "\"" : encodedName(attachment.name);
    headers += "\r\nContent-Disposition: attachment;\r\n";
    headers += plain ? " filename=\"" + attachment.name + "\"" : extendedFilename(attachment.name);
    headers += "\r\nContent-Transfer-Encoding: base64\r\n";
    return headers;
}

std::string multipartBoundary(const std::vector<std::string_view>& contents) {
    for (;;) {
        char digits[33];
        std::snprintf(digits, sizeof digits, "%016llx%016llx", randomBits(), randomBits());
        const std::string boundary = std::string("=_") + digits;
        bool clear = true;
        for (const std::string_view text : contents) {
            clear = clear && text.find(boundary) == std::string_view::npos;
        }
        if (clear) {
            return boundary;
        }
    }
}

}  // namespace mail
