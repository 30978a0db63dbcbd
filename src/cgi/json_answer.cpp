/*
 * Chooses between JSON and another kind of answer from the request's Accept text, and writes the
 * JSON answers as header lines, an empty line and a body, then flushes. Optional header lines come
 * first, because the shared Content-Type step also ends the header block. The failure text passes
 * through the string escaper, while the success bodies are fixed literals.
 */
#include "cgi/json_answer.hpp"

#include "base/text.hpp"
#include "cgi/cors.hpp"
#include "cgi/reply.hpp"
#include "cgi/text_stream.hpp"

namespace {

// One media range of an Accept list without its parameters and the blanks around it.
std::string_view mediaType(std::string_view range) noexcept {
    return trimBlanks(range.substr(0, range.find(';')));
}

void writeUnicodeEscape(TextOutput& out, unsigned char byte) noexcept {
    const char escape[] = {'\\',
                           'u',
                           '0',
                           '0',
                           hexDigit(byte >> 4, HexLetters::lower),
                           hexDigit(byte, HexLetters::lower)};
    out.write(std::string_view(escape, sizeof escape));
}

void writeJsonHeader(TextOutput& out) noexcept {
    out.write("Content-Type: application/json\n");
    out.put('\n');
}

}  // namespace

bool wantsJsonAnswer(const char* accept) noexcept {
    if (accept == nullptr) {
        return false;
    }
    bool json = false;
    bool html = false;
    std::string_view rest(accept);
    for (;;) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr takes all that is left, so the last range is compared too before
        // the loop ends.
        const std::string_view type = mediaType(rest.substr(0, comma));
        json = json || equalIgnoringCase(type, "application/json");
        html = html || equalIgnoringCase(type, "text/html");
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return json && !html;
}

void writeJsonString(TextOutput& out, std::string_view text) noexcept {
    // Start of the bytes not yet written; plain ones only move `i` and go out together. For a"b,
    // the quote writes a, then \", and b follows after the loop.
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // Length 0 marks an invalid sequence: only this byte is escaped, and the scan resumes
            // at the next one.
            if (const std::size_t length = utf8SequenceLength(text.substr(i))) {
                i += length;
                continue;
            }
        } else if (byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        out.write(text.substr(runStart, i - runStart));
        if (byte == '"' || byte == '\\') {
            const char escape[] = {'\\', static_cast<char>(byte)};
            out.write(std::string_view(escape, sizeof escape));
        } else {
            writeUnicodeEscape(out, byte);
        }
        runStart = ++i;
    }
    out.write(text.substr(runStart));
}

void writeJsonSuccess(TextOutput& out, std::string_view allowOrigin, bool queued) noexcept {
    writeAllowOrigin(out, allowOrigin);
    writeJsonHeader(out);
    out.write(queued ? "{\"ok\":true,\"queued\":true}" : "{\"ok\":true}");
    out.flush();
}

void writeJsonFailure(TextOutput& out, const char* message, const char* status,
                      std::string_view allowOrigin, long retryAfterSeconds) noexcept {
    writeStatus(out, status);
    writeRetryAfter(out, retryAfterSeconds);
    writeAllowOrigin(out, allowOrigin);
    writeJsonHeader(out);
    out.write("{\"ok\":false,\"error\":\"");
    // The message must not be null, since it becomes a string_view here.
    writeJsonString(out, message);
    out.write("\"}");
    out.flush();
}

void writeUncachedJson(TextOutput& out, std::string_view json,
                       std::string_view allowOrigin) noexcept {
    writeAllowOrigin(out, allowOrigin);
    // writeJsonHeader would end the headers before Cache-Control could be added.
    out.write("Content-Type: application/json\nCache-Control: no-store\n");
    out.put('\n');
    out.write(json);
    out.flush();
}
