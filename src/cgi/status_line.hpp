// The first header line of an answer that carries an HTTP status. Every writer of such an
// answer (the page, the JSON answers, the preflight) writes it through this one function.
#pragma once

class TextOutput;

// "Status: " + status ("400 Bad Request"), the header line that gives the web server the
// HTTP status of the reply. Every reply that carries one writes it first. A part of an answer:
// it goes with the flush of the writer that calls it. Never raises.
void writeStatus(TextOutput& out, const char* status) noexcept;

// "Retry-After: " + seconds, the line that tells a client refused for now when to try again
// (RFC 9110, section 10.2.3); nothing when `seconds` is 0 or less.
void writeRetryAfter(TextOutput& out, long seconds) noexcept;
