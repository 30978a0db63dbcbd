// The answer for a page that posts its form from script and reads the result: JSON instead of
// the redirect and the HTML page. Writers go through the text layer and never raise.
#pragma once

#include <string_view>

class TextOutput;

// True when the Accept header's text names application/json and does not name text/html,
// each media range compared without its parameters (";q=0.9") and without letter case.
// A browser's own form submission names text/html; "*/*" names neither. Null: false.
bool wantsJsonAnswer(const char* accept) noexcept;

// `text` as the inside of a JSON string (RFC 8259): '"' and '\' escaped, the control bytes
// (0x00 to 0x1F, and 0x7F) as \u00xx, valid UTF-8 as it stands, and every other byte of
// 0x80 and above as the \u00xx of its Latin-1 reading, so that the result is always valid.
void writeJsonString(TextOutput& out, std::string_view text) noexcept;

// "Content-Type: application/json", the empty line and {"ok":true}, or {"ok":true,"queued":true}
// when `queued`: the mail was kept to be sent later. No status line: 200.
// An `allowOrigin` other than empty goes before Content-Type, as writeAllowOrigin
// (cgi/cors.hpp) writes it; so for writeJsonFailure.
void writeJsonSuccess(TextOutput& out, std::string_view allowOrigin = {},
                      bool queued = false) noexcept;

// "Status: " + status, "Content-Type: application/json", the empty line and
// {"ok":false,"error":"<message>"}, the message escaped as writeJsonString does. A
// `retryAfterSeconds` above 0 follows the status as writeRetryAfter writes it.
void writeJsonFailure(TextOutput& out, const char* message, const char* status,
                      std::string_view allowOrigin = {}, long retryAfterSeconds = 0) noexcept;

// An answer that is JSON and must not be kept by any cache: the lines of writeAllowOrigin
// when `allowOrigin` is not empty, "Content-Type: application/json", "Cache-Control:
// no-store", the empty line and `json` as it stands. No status line: 200.
void writeUncachedJson(TextOutput& out, std::string_view json,
                       std::string_view allowOrigin = {}) noexcept;
