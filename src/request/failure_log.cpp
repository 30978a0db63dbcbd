/*
 * Builds one log line from a message and optional detail, both filtered so that a line feed in
 * either cannot start a second line.
 */
#include "request/failure_log.hpp"

#include "base/errors.hpp"

const char* const UNKNOWN_ERROR_TEXT = "An unkown error has happened.";

namespace {

// Appends `text` with each control byte as a space, for as long as the line has room.
void appendSafely(std::string& line, std::string_view text) {
    for (const char c : text) {
        if (line.size() == LOG_LINE_LIMIT) {
            return;
        }
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, count as below 0x20
        // and become a space.
        const auto byte = static_cast<unsigned char>(c);
        line.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
    }
}

}  // namespace

std::string logLine(const char* message, const char* detail) {
    std::string line;
    line.reserve(LOG_LINE_LIMIT + 1);
    appendSafely(line, "formletter: ");
    appendSafely(line, message != nullptr ? message : UNKNOWN_ERROR_TEXT);
    if (detail != nullptr) {
        appendSafely(line, " (");
        appendSafely(line, detail);
        appendSafely(line, ")");
    }
    // Goes past the limit, so a cut line still ends.
    line.push_back('\n');
    return line;
}

std::string logLineFor(const Exception& error) {
    return logLine(error.getMessage(), error.logDetail());
}
