/*
 * Writes whole answers to a TextOutput: a redirect, a minimal HTML page or the operator's own
 * page. Both pages share one header block and one escaping routine and differ in the document that
 * follows. Each writer sends its header lines, the empty line and then its body, if it has one,
 * and flushes last, because the output holds a file's bytes until then.
 */
#include "cgi/reply.hpp"

#include <string_view>

#include "cgi/cors.hpp"
#include "cgi/operator_page.hpp"
#include "cgi/text_stream.hpp"

namespace {

void endLine(TextOutput& out) noexcept {
    out.put('\n');
}

// Runs of ordinary bytes go out whole, with an entity in place of each special byte: "a<b" is
// written as "a", "&lt;" and, after the loop, "b". Quotes pass unchanged, so the result suits
// element text, not a quoted attribute value.
void writeEscaped(TextOutput& out, std::string_view text) noexcept {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                continue;
        }
        out.write(text.substr(runStart, i - runStart));
        out.write(entity);
        runStart = i + 1;
    }
    out.write(text.substr(runStart));
}

// The header block of a page, its empty line included.
void writePageHeader(TextOutput& out, bool cacheable, const char* status,
                     std::string_view allowOrigin, long retryAfterSeconds) noexcept {
    if (status != nullptr) {
        writeStatus(out, status);
    }
    writeRetryAfter(out, retryAfterSeconds);
    writeAllowOrigin(out, allowOrigin);
    out.write("Content-Type:text/html");
    if (!cacheable) {
        out.write("\nPragma: no-cache");
    }
    endLine(out);
    endLine(out);
}

}  // namespace

std::string redirectTarget(std::string_view location) {
    std::string target;
    forEachRunOfRedirectTarget(location, [&target](std::string_view run) { target += run; });
    return target;
}

void writeRedirect(TextOutput& out, const char* location, std::string_view allowOrigin) noexcept {
    writeAllowOrigin(out, allowOrigin);
    out.write("Location: ");
    forEachRunOfRedirectTarget(location, [&out](std::string_view run) { out.write(run); });
    endLine(out);
    endLine(out);
    out.flush();
}

void writePage(TextOutput& out, const char* title, const char* text, bool cacheable,
               const char* status, std::string_view allowOrigin, long retryAfterSeconds) noexcept {
    writePageHeader(out, cacheable, status, allowOrigin, retryAfterSeconds);
    for (const char* line : {"<html>", "<head>"}) {
        out.write(line);
        endLine(out);
    }
    out.write("<title>");
    out.write(title);
    out.write("</title>");
    endLine(out);
    for (const char* line : {"</head>", "<body>"}) {
        out.write(line);
        endLine(out);
    }
    writeEscaped(out, text);
    endLine(out);
    for (const char* line : {"</body>", "</html>"}) {
        out.write(line);
        endLine(out);
    }
    out.flush();
}

void writeOperatorPage(TextOutput& out, std::string_view html, const char* text, const char* status,
                       std::string_view allowOrigin, long retryAfterSeconds) noexcept {
    writePageHeader(out, true, status, allowOrigin, retryAfterSeconds);
    // html shrinks to what follows each placeholder, so "A{{message}}B" goes out as "A", the
    // escaped text, then "B" from the write after the loop. A page without a placeholder goes out
    // whole there.
    for (std::size_t at = html.find(MESSAGE_PLACEHOLDER); at != std::string_view::npos;
         at = html.find(MESSAGE_PLACEHOLDER)) {
        out.write(html.substr(0, at));
        writeEscaped(out, text);
        html.remove_prefix(at + MESSAGE_PLACEHOLDER.size());
    }
    out.write(html);
    out.flush();
}
