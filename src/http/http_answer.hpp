// The reader of one HTTP/1.x answer (RFC 9112), as the HTTPS client receives it in pieces.
// It knows the three ways an answer's body may end: after Content-Length bytes, after the last
// chunk of Transfer-Encoding: chunked, or, with neither, when the server closes. Interim 1xx
// answers are passed over. Every line must end in CR LF. Nothing is kept beyond the limits, so
// a server cannot make the reader hold more than about four times the body's limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class HttpAnswerReader {
public:
    // The head (status line and header lines) may hold at most this many bytes.
    static constexpr std::size_t MAX_HEAD_SIZE = 16 * 1024;

    explicit HttpAnswerReader(std::size_t maxBodySize) : maxBody(maxBodySize) {}

    // Takes the next bytes from the server. Raises SocketException (a bad gateway) "The answer
    // is not valid HTTP." when they cannot be one, and "The answer is too large." when the
    // head or the body passes its limit; the log detail says what is wrong.
    void take(std::string_view bytes);
    // The server has closed. Raises "The answer ended early." when the answer has no whole
    // head yet, or its Content-Length or chunks are not all there.
    void ended();
    // Whether the whole answer is in: status() and body() hold it then.
    bool complete() const noexcept { return done; }

    int status() const noexcept { return code; }
    // The body, with chunked framing undone.
    const std::string& body() const noexcept { return content; }

private:
    enum class Framing { byLength, chunked, byClose };

    // Reads as far as the bytes held allow; sets done when the answer is whole.
    void advance();
    // The head at the start of `raw`, once it is all there: false while it is not.
    bool readHead();
    void readChunks();
    // Where `marker` first stands in raw at or after `from`; npos while it has not come. The
    // look goes on from where the last one stopped (lookedTo), so that a head or a line that
    // arrives a byte at a time is still read in one pass; whoever moves on to the next item
    // sets lookedTo to its start.
    std::size_t findResuming(std::string_view marker, std::size_t from);

    std::size_t maxBody;
    std::string raw;          // the bytes taken, from the current head on
    std::size_t headEnd = 0;  // where the body starts in raw; 0 while the head is incomplete
    Framing framing = Framing::byClose;
    std::size_t length = 0;      // the Content-Length
    std::size_t lookedTo = 0;    // in raw: how far the look for the current item's end came
    std::size_t chunkAt = 0;     // in raw: the next chunk's size line, or the trailer
    bool lastChunkSeen = false;  // the chunk of size 0 has come; its trailer may not have
    int code = 0;
    std::string content;
    bool done = false;
};
