// The attachment writer's output for one file, read back as a receiver reads it, apart from
// the writer's own code: the header lines unfolded, the file name from the Content-Disposition
// (a quoted string, or RFC 2231 sections in UTF-8) and from the Content-Type's name= (a quoted
// string, or RFC 2047 words), and the base64 lines decoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "cgi/form.hpp"
#include "check.hpp"
#include "mail/attachment.hpp"
#include "mail/encoded_words.hpp"
#include "support/encoded_word_reader.hpp"

namespace attachment_reading {

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);  // every line ends in CR LF
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The value of parameter `name` in a header's text, quoted or not, or nothing.
inline bool parameter(const std::string& header, const std::string& name, std::string& value) {
    const std::string wanted = "; " + name + "=";
    const std::size_t at = header.find(wanted);
    if (at == std::string::npos) {
        return false;
    }
    std::size_t i = at + wanted.size();
    if (i < header.size() && header[i] == '"') {
        const std::size_t close = header.find('"', i + 1);
        FUZZ_CHECK(close != std::string::npos);
        value = header.substr(i + 1, close - i - 1);
    } else {
        value = header.substr(i, header.find(';', i) - i);
    }
    return true;
}

inline int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

inline std::string percentDecoded(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            FUZZ_CHECK(i + 2 < text.size());
            FUZZ_CHECK(hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0);
            bytes += static_cast<char>(16 * hexDigit(text[i + 1]) + hexDigit(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// RFC 4648 base64, read one character at a time.
inline std::string base64Decoded(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    FUZZ_CHECK(text.size() % 4 == 0);
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned group = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                FUZZ_CHECK(i + 4 == text.size() && k >= 2);
                ++padding;
                group <<= 6;
                continue;
            }
            FUZZ_CHECK(padding == 0 && alphabet.find(c) != std::string::npos);
            group = group << 6 | static_cast<unsigned>(alphabet.find(c));
        }
        bytes += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2) {
            bytes += static_cast<char>(group >> 8 & 0xFF);
        }
        if (padding < 1) {
            bytes += static_cast<char>(group & 0xFF);
        }
    }
    return bytes;
}

// The name as the Content-Disposition gives it: filename="...", filename*=utf-8''..., or
// filename*0*=utf-8''..., filename*1*=..., in order.
inline std::string dispositionName(const std::string& header) {
    std::string value;
    if (parameter(header, "filename", value)) {
        return value;
    }
    if (parameter(header, "filename*", value)) {
        FUZZ_CHECK(value.starts_with("utf-8''"));
        return percentDecoded(value.substr(7));
    }
    std::string joined;
    for (int section = 0; parameter(header, "filename*" + std::to_string(section) + "*", value);
         ++section) {
        if (section == 0) {
            FUZZ_CHECK(value.starts_with("utf-8''"));
            value = value.substr(7);
        }
        joined += value;
    }
    return percentDecoded(joined);
}

// Writes the part of a file that the attachment check would pass, and reads it back.
inline void checkWriter(const FormFile& file) {
    for (const char c : file.name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return;
        }
    }
    if (file.name.empty() || !mail::isUtf8(file.name)) {
        return;
    }
    const mail::Attachment attachment{file.name, "application/pdf", file.bytes};
    std::string part = mail::attachmentHeaders(attachment) + "\r\n";
    base64::append(part, file.bytes, mail::BASE64_LINE_LENGTH);
    part += "\r\n";
    const std::vector<std::string> lines = linesOf(part);
    // The header lines: each within 78, every continuation folded with a space.
    std::vector<std::string> headers;
    std::size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        FUZZ_CHECK(lines[i].size() <= mail::HEADER_LINE_LIMIT);
        FUZZ_CHECK(lines[i].find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        if (lines[i].front() == ' ') {
            FUZZ_CHECK(!headers.empty());
            headers.back() += lines[i];  // unfolded: the CR LF goes, the space stays
        } else {
            headers.push_back(lines[i]);
        }
    }
    FUZZ_CHECK(headers.size() == 3);
    FUZZ_CHECK(headers[0].starts_with("Content-Type: application/pdf; name=\""));
    FUZZ_CHECK(headers[1].starts_with("Content-Disposition: attachment; filename"));
    FUZZ_CHECK(headers[2] == "Content-Transfer-Encoding: base64");
    FUZZ_CHECK(dispositionName(headers[1]) == file.name);
    std::string name;
    FUZZ_CHECK(parameter(headers[0], "name", name));
    FUZZ_CHECK(name == file.name || decodedWords(name) == file.name);
    // The base64 lines: 76 characters but the last, which holds the rest.
    std::string encoded;
    for (++i; i < lines.size(); ++i) {
        FUZZ_CHECK(lines[i].size() == mail::BASE64_LINE_LENGTH ||
                   (i + 1 == lines.size() && lines[i].size() <= mail::BASE64_LINE_LENGTH));
        encoded += lines[i];
    }
    FUZZ_CHECK(base64Decoded(encoded) == file.bytes);
}

}  // namespace attachment_reading
