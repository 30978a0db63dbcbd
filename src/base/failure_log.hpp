// The operator's log line for one request (a failure, a filled trap, a mailed form), which the web server keeps in its error
// log. Visitors put text into error messages (a field name, a server's reply to their
// address), so the line is made safe here, whatever the message and detail hold.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

class Exception;

// The longest line, its line feed not counted.
inline constexpr std::size_t LOG_LINE_LIMIT = 1000;

// "formletter: " + message, then " (" + detail + ")" when there is a detail; each control
// made a space (bytes below 0x20, 0x7F to 0x9F, and in UTF-8 U+0080 to U+009F, U+2028 and
// U+2029, and the bidi controls U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to
// U+2069, one space for the character), the whole cut to LOG_LINE_LIMIT bytes without
// splitting a UTF-8 character, then one line feed. A null message stands for the unknown
// error's text.
// `tags`, when given, stand between "formletter: " and the message (logTags).
std::string logLine(const char* message, const char* detail = nullptr, std::string_view tags = {});

// The line for an error: its message (or the unknown error's text) and its log detail.
std::string logLineFor(const Exception& error, std::string_view tags = {});

// What ties a line to the web server's access log: "[2026-12-24 09:05:01 +0100] " when `now`
// is given, the local time with its offset from UTC, for a web server that writes the
// program's lines with no time of its own; then "[client 203.0.113.5] " when
// `remoteAddress` (REMOTE_ADDR) is given and not empty. Empty when neither is.
std::string logTags(const std::time_t* now, const char* remoteAddress);

// "An unkown error has happened.", the page's text when an error has none of its own.
extern const char* const UNKNOWN_ERROR_TEXT;
