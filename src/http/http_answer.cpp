/*
 * Parses one HTTP/1.x answer from bytes that arrive in pieces of whatever size. take() gathers
 * them in raw and runs advance(), which reads heads until a final one is in and then goes by the
 * framing that head chose: a length, chunks or the server's close. headEnd, chunkAt and lookedTo
 * are offsets into raw that carry the progress from one call to the next, so raw may lose bytes at
 * its front only while headEnd is 0. Once done is set, take() and ended() change nothing; broken
 * or oversized input leaves by a SocketException.
 */
#include "http/http_answer.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace {

[[noreturn]] void refuse(const char* inner, const char* detail) {
    SocketException error(inner);
    error.setLogDetail(detail);
    throw error;
}

[[noreturn]] void notHttp(const char* detail) {
    refuse("The answer is not valid HTTP.", detail);
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// "HTTP/1.x 200 reason": the three-digit code.
int statusOf(std::string_view line) {
    // The size test comes first, so that the indexes up to 11 lie within the line. "HTTP/1.1 200"
    // passes without a reason; a 13th byte must be a space, so "HTTP/1.1 2000" is refused.
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !isDigit(line[7]) || line[8] != ' ' ||
        !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' ')) {
        notHttp("no HTTP/1.x status line");
    }
    return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

}  // namespace

void HttpAnswerReader::take(std::string_view bytes) {
    if (done) {
        return;
    }
    raw.append(bytes);
    advance();
}

void HttpAnswerReader::ended() {
    if (done) {
        return;
    }
    if (headEnd == 0) {
        refuse("The answer ended early.", "the server closed before the end of the head");
    }
    // Only a body framed by the close may end here; with a length or chunks, a whole body would
    // have set done already.
    if (framing != Framing::byClose) {
        refuse("The answer ended early.", "the server closed before the end of the body");
    }
    content.assign(raw, headEnd);
    done = true;
}

void HttpAnswerReader::advance() {
    // An interim 1xx head leaves headEnd at 0 and returns true, so the loop tries the next head in
    // the bytes already held.
    while (headEnd == 0) {
        if (!readHead()) {
            return;
        }
    }
    switch (framing) {
        case Framing::byLength:
            if (raw.size() - headEnd >= length) {
                content.assign(raw, headEnd, length);
                done = true;
            }
            return;
        case Framing::chunked:
            readChunks();
            return;
        case Framing::byClose:
            // Checked on each take(), so ended() can copy the body without a check of its own.
            if (raw.size() - headEnd > maxBody) {
                refuse("The answer is too large.", "the body passes its limit");
            }
            return;
    }
}

bool HttpAnswerReader::readHead() {
    const std::size_t end = findResuming("\r\n\r\n", 0);
    if (end == std::string::npos) {
        if (raw.size() > MAX_HEAD_SIZE) {
            refuse("The answer is too large.", "the head passes its limit");
        }
        return false;
    }
    // The head may come whole in one large piece, past the check above, so its size with the
    // closing empty line is tested here too.
    if (end + 4 > MAX_HEAD_SIZE) {
        refuse("The answer is too large.", "the head passes its limit");
    }
    // Keeps the last header line's CR LF but not the empty line's, so each search for a line end
    // below succeeds and the loop ends exactly at head.size().
    const std::string_view head(raw.data(), end + 2);
    std::size_t lineEnd = head.find("\r\n");
    const int status = statusOf(head.substr(0, lineEnd));
    bool lengthSeen = false;
    bool chunked = false;
    std::size_t declared = 0;
    for (std::size_t start = lineEnd + 2; start < head.size(); start = lineEnd + 2) {
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
            line.front() == '\t' || line.find_first_of("\r\n") != std::string_view::npos) {
            notHttp("a header line without a name, or folded");
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (equalIgnoringCase(name, "Content-Length")) {
            const LeadingDecimal number = leadingDecimal(value);
            // The digits must fill the whole value: "12a" has 2 digits in 3 bytes and is refused,
            // not read as 12.
            if (number.digits == 0 || number.digits != value.size() || number.value > SIZE_MAX) {
                notHttp("a Content-Length that is no number");
            }
            const auto parsed = static_cast<std::size_t>(number.value);
            // A repeated line with the same number is let through; two different numbers would
            // leave the body's end in doubt.
            if (lengthSeen && parsed != declared) {
                notHttp("two different Content-Length lines");
            }
            lengthSeen = true;
            declared = parsed;
        } else if (equalIgnoringCase(name, "Transfer-Encoding")) {
            const std::size_t comma = value.rfind(',');
            const std::string_view last =
                trimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
            if (!equalIgnoringCase(last, "chunked")) {
                notHttp("a transfer coding other than chunked");
            }
            chunked = true;
        }
    }
    if (status >= 100 && status < 200) {
        raw.erase(0, end + 4);
        lookedTo = 0;
        return true;
    }
    code = status;
    headEnd = end + 4;
    chunkAt = headEnd;
    lookedTo = headEnd;
    // With both, the chunks frame the body (RFC 9112, 6.3).
    if (chunked) {
        framing = Framing::chunked;
    } else if (lengthSeen) {
        if (declared > maxBody) {
            refuse("The answer is too large.", "its Content-Length passes the limit");
        }
        framing = Framing::byLength;
        length = declared;
    }
    return true;
}

// Decodes the chunks that have come whole since the last call, from where that call stopped:
// each byte is looked at about once, however small the pieces the server sends them in.
void HttpAnswerReader::readChunks() {
    for (;;) {
        if (lastChunkSeen) {
            // The trailer lines, if any, end with an empty line.
            const std::size_t trailerEnd =
                raw.compare(chunkAt, 2, "\r\n") == 0 ? chunkAt : findResuming("\r\n\r\n", chunkAt);
            if (trailerEnd == std::string::npos) {
                if (raw.size() - chunkAt > MAX_HEAD_SIZE) {
                    refuse("The answer is too large.", "the trailer passes its limit");
                }
                break;
            }
            done = true;
            return;
        }
        // A find leaves lookedTo where it was, so when the chunk's data is not all here yet, the
        // next call finds the same line end again and reads the size anew.
        const std::size_t lineEnd = findResuming("\r\n", chunkAt);
        if (lineEnd == std::string::npos) {
            if (raw.size() - chunkAt > 1024) {
                notHttp("a chunk size line without its end");
            }
            break;
        }
        std::size_t size = 0;
        std::size_t digits = 0;
        while (chunkAt + digits < lineEnd && hexDigitValue(raw[chunkAt + digits]) >= 0) {
            // At most eight hexadecimal digits, leading zeros included, keep size below 2^32. For
            // "1a" the loop makes 1 * 16 + 10 = 26.
            if (digits == 8) {
                refuse("The answer is too large.", "a chunk passes the limit");
            }
            size = size * 16 + static_cast<std::size_t>(hexDigitValue(raw[chunkAt + digits]));
            ++digits;
        }
        const char after = chunkAt + digits < lineEnd ? raw[chunkAt + digits] : '\r';
        if (digits == 0 || (after != '\r' && after != ';' && after != ' ' && after != '\t')) {
            notHttp("a chunk size that is no hexadecimal number");
        }
        if (content.size() + size > maxBody) {
            refuse("The answer is too large.", "the body passes its limit");
        }
        const std::size_t dataStart = lineEnd + 2;
        // The closing chunk has no data; what follows its size line is the trailer, which the next
        // round reads from dataStart.
        if (size == 0) {
            lastChunkSeen = true;
            chunkAt = dataStart;
            lookedTo = dataStart;
            continue;
        }
        // Waits for the data and its CR LF together, so content gains whole chunks only and
        // chunkAt moves on in the same step.
        if (raw.size() < dataStart + size + 2) {
            break;
        }
        if (raw.compare(dataStart + size, 2, "\r\n") != 0) {
            notHttp("a chunk longer than its size");
        }
        content.append(raw, dataStart, size);
        chunkAt = dataStart + size + 2;
        lookedTo = chunkAt;
    }
    // Each chunk costs at least its size line and two line ends, so a body of many tiny chunks
    // is bounded by what it holds, not only by its decoded size.
    if (raw.size() - headEnd > 4 * maxBody + MAX_HEAD_SIZE) {
        refuse("The answer is too large.", "the chunked body passes its limit");
    }
}

// A miss moves lookedTo to the first place where the marker could still begin. With 10 bytes in
// raw and a marker of 4 that is 10 - 4 + 1 = 7, since bytes 7 to 9 may be its first three.
std::size_t HttpAnswerReader::findResuming(std::string_view marker, std::size_t from) {
    const std::size_t found = raw.find(marker, std::max(from, lookedTo));
    if (found == std::string::npos && raw.size() >= marker.size()) {
        // The marker may yet start in its last bytes but one, once more have come.
        lookedTo = std::max(from, raw.size() - marker.size() + 1);
    }
    return found;
}
