/*
 * Finds where the reply at the front of a growing byte buffer ends and hands it out as views.
 * state() does the scanning and sets the offsets that the accessors read, so it has to run after
 * append() and before them; dropReply() resets those offsets for the next reply. The views point
 * into the buffer, so a later append() or dropReply() can invalidate them.
 */
#include "mail/reply_buffer.hpp"

#include <algorithm>
#include <cstring>

void ReplyBuffer::append(const char* data, std::size_t size) {
    bytes.append(data, size);
}

ReplyBuffer::State ReplyBuffer::state() noexcept {
    while (replyEnd == notFound) {
        // A line that arrives in many small reads is searched once, not from its start each time.
        const std::size_t lineEnd = bytes.find('\n', std::max(scanned, searchedUpTo));
        if (lineEnd == std::string::npos) {
            searchedUpTo = bytes.size();
            break;
        }
        // In "250-a\r\n250 b\r\n" the first line feed is at 6 and byte 3 is '-', so the scan moves
        // on to 7; the next line ends the reply at 14. A bare "250\n" has three bytes before its
        // line feed and counts as a last line.
        const bool continues = lineEnd - scanned >= 4 && bytes[scanned + 3] == '-';
        if (continues) {
            scanned = lineEnd + 1;
        } else {
            lastLineStart = scanned;
            replyEnd = lineEnd + 1;
        }
    }
    if (replyEnd != notFound) {
        return replyEnd <= MAX_REPLY_SIZE ? State::complete : State::tooLarge;
    }
    return bytes.size() > MAX_REPLY_SIZE ? State::tooLarge : State::incomplete;
}

bool ReplyBuffer::replyHasCode(const char* code) const noexcept {
    if (replyEnd == notFound) {
        return false;
    }
    const std::size_t codeLength = std::strlen(code);
    return replyEnd - lastLineStart >= codeLength &&
           bytes.compare(lastLineStart, codeLength, code) == 0;
}

std::string_view ReplyBuffer::lastLine() const noexcept {
    if (replyEnd == notFound) {
        return {};
    }
    std::string_view line(bytes.data() + lastLineStart, replyEnd - lastLineStart);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

std::string_view ReplyBuffer::reply() const noexcept {
    if (replyEnd == notFound) {
        return {};
    }
    return std::string_view(bytes).substr(0, replyEnd);
}

void ReplyBuffer::dropReply() {
    if (replyEnd == notFound) {
        return;
    }
    bytes.erase(0, replyEnd);
    scanned = 0;
    searchedUpTo = 0;
    lastLineStart = 0;
    replyEnd = notFound;
}
