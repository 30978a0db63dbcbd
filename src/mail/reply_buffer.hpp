// Gathers a server's bytes into whole SMTP replies. A line whose fourth byte is '-'
// continues the reply; any other line, ended by a line feed, is its last.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ReplyBuffer {
public:
    // A reply that has not ended within this many bytes is refused.
    static constexpr std::size_t MAX_REPLY_SIZE = 64 * 1024;

    enum class State { incomplete, complete, tooLarge };

    // Adds bytes as they came from the server.
    void append(const char* data, std::size_t size);
    // Whether the bytes held begin with a whole reply. Scans each byte once over all calls.
    State state() noexcept;
    // True when the last line of the whole reply at the front begins with `code`.
    // Only meaningful once state() is complete.
    bool replyHasCode(const char* code) const noexcept;
    // The last line of the whole reply at the front, without its line end.
    // Only meaningful once state() is complete.
    std::string_view lastLine() const noexcept;
    // The whole reply at the front, every line with its line end. Only meaningful once
    // state() is complete.
    std::string_view reply() const noexcept;
    // Removes the whole reply at the front; bytes after it wait for the next reply.
    void dropReply();
    // How many bytes are held, the reply and what follows it.
    std::size_t size() const noexcept { return bytes.size(); }

private:
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);

    std::string bytes;
    std::size_t scanned = 0;       // start of the first line not yet known to be complete
    std::size_t searchedUpTo = 0;  // bytes before this hold no line feed after `scanned`
    std::size_t lastLineStart = 0;
    std::size_t replyEnd = notFound;
};
