/*
 * Writes single header lines to the caller's TextOutput and leaves the flush to the caller.
 */
#include "cgi/status_line.hpp"

#include <cstdio>
#include <string_view>

#include "cgi/text_stream.hpp"

void writeStatus(TextOutput& out, const char* status) noexcept {
    out.write("Status: ");
    out.write(status);
    out.put('\n');
}

void writeRetryAfter(TextOutput& out, long seconds) noexcept {
    if (seconds <= 0) {
        return;
    }
    // A 64-bit long has at most 19 digits, so the number and its terminating null fit.
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%ld", seconds);
    out.write("Retry-After: ");
    out.write(std::string_view(digits, static_cast<std::size_t>(length)));
    out.put('\n');
}
