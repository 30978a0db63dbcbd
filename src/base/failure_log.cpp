#include "base/failure_log.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/errors.hpp"
#include "base/local_time.hpp"
#include "base/text.hpp"

const char* const UNKNOWN_ERROR_TEXT = "An unkown error has happened.";

namespace {

// Whether the UTF-8 sequence of `length` bytes at the start of `text` is a character that a
// reader may take as the end of a line or the start of a terminal command: a C1 control
// (U+0080 to U+009F, NEL U+0085 among them), or LINE and PARAGRAPH SEPARATOR; or one that
// turns the text after it around as it shows (the bidi controls: ALM U+061C, LRM and RLM
// U+200E and U+200F, U+202A to U+202E, U+2066 to U+2069), so that a visitor's value cannot
// make the line read as something else.
bool breaksTheLine(std::string_view text, std::size_t length) noexcept {
    const auto byteAt = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length == 2) {
        return (byteAt(0) == 0xC2 && byteAt(1) <= 0x9F) || (byteAt(0) == 0xD8 && byteAt(1) == 0x9C);
    }
    if (length != 3) {
        return false;
    }
    if (byteAt(0) == 0xE2 && byteAt(1) == 0x80) {
        const unsigned char last = byteAt(2);
        return last == 0x8E || last == 0x8F || last == 0xA8 || last == 0xA9 ||
               (last >= 0xAA && last <= 0xAE);
    }
    return byteAt(0) == 0xE2 && byteAt(1) == 0x81 && byteAt(2) >= 0xA6 && byteAt(2) <= 0xA9;
}

// Appends `text` with each control as a space, for as long as the line has room: C0 controls
// and DEL; C1 controls, as single bytes (which a terminal in 8-bit mode obeys, 0x9B as CSI)
// and in UTF-8; and U+2028 and U+2029. A UTF-8 character goes whole or not at all, so that
// its bytes never become a C1 byte alone (the 0x85 of "Å" stays inside its character).
void appendSafely(std::string& line, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && line.size() < LOG_LINE_LIMIT) {
        const std::size_t length = utf8SequenceLength(text.substr(at));
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text[at]);
            const bool control = byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
            line.push_back(control ? ' ' : text[at]);
            ++at;
            continue;
        }
        if (breaksTheLine(text.substr(at), length)) {
            line.push_back(' ');
        } else if (line.size() + length <= LOG_LINE_LIMIT) {
            line.append(text, at, length);
        } else {
            return;
        }
        at += length;
    }
}

}  // namespace

std::string logLine(const char* message, const char* detail, std::string_view tags) {
    std::string line;
    line.reserve(LOG_LINE_LIMIT + 1);
    appendSafely(line, "formletter: ");
    appendSafely(line, tags);
    appendSafely(line, message != nullptr ? message : UNKNOWN_ERROR_TEXT);
    if (detail != nullptr) {
        appendSafely(line, " (");
        appendSafely(line, detail);
        appendSafely(line, ")");
    }
    line.push_back('\n');
    return line;
}

std::string logLineFor(const Exception& error, std::string_view tags) {
    return logLine(error.getMessage(), error.logDetail(), tags);
}

std::string logTags(const std::time_t* now, const char* remoteAddress) {
    std::string tags;
    if (now != nullptr) {
        const std::tm* converted = std::localtime(now);
        if (converted != nullptr) {
            const std::tm local = *converted;
            const std::tm* utc = std::gmtime(now);
            const int offset = utc != nullptr ? zoneOffsetMinutes(local, *utc) : 0;
            char text[64];
            std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d] ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', std::abs(offset) / 60,
                          std::abs(offset) % 60);
            tags += text;
        }
    }
    if (remoteAddress != nullptr && *remoteAddress != '\0') {
        tags += "[client ";
        tags += remoteAddress;
        tags += "] ";
    }
    return tags;
}
