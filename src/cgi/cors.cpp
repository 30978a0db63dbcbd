#include "cgi/cors.hpp"

#include "base/text.hpp"
#include "cgi/status_line.hpp"
#include "cgi/text_stream.hpp"

namespace {

// The request headers a form's script may send beyond those a browser always may: Accept
// and Content-Type are named so that a preflight that asks for them anyway succeeds, and
// X-Requested-With is what older scripts add to every request.
const char* const allowedRequestHeaders[] = {"Accept", "Content-Type", "X-Requested-With"};
constexpr int allowedCount = sizeof allowedRequestHeaders / sizeof allowedRequestHeaders[0];

void writeLine(TextOutput& out, std::string_view line) noexcept {
    out.write(line);
    out.put('\n');
}

void writeAllowHeaders(TextOutput& out, const char* requested) noexcept {
    if (requested == nullptr) {
        return;
    }
    bool written[allowedCount] = {};
    bool any = false;
    anyListEntry(requested, [&](std::string_view name) {
        for (int i = 0; i < allowedCount; ++i) {
            if (!written[i] && equalIgnoringCase(name, allowedRequestHeaders[i])) {
                out.write(any ? ", " : "Access-Control-Allow-Headers: ");
                out.write(allowedRequestHeaders[i]);
                written[i] = true;
                any = true;
            }
        }
        return false;
    });
    if (any) {
        writeLine(out, "");
    }
}

}  // namespace

void writeAllowOrigin(TextOutput& out, std::string_view origin) noexcept {
    if (origin.empty()) {
        return;
    }
    out.write("Access-Control-Allow-Origin: ");
    writeLine(out, origin);
    writeLine(out, "Vary: Origin");
}

void writePreflightAnswer(TextOutput& out, std::string_view origin,
                          const char* requestedHeaders) noexcept {
    writeStatus(out, "204 No Content");
    writeAllowOrigin(out, origin);
    writeLine(out, "Access-Control-Allow-Methods: POST");
    writeAllowHeaders(out, requestedHeaders);
    writeLine(out, "Access-Control-Max-Age: 7200");
    writeLine(out, "");
    out.flush();
}
