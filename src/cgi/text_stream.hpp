// The text mode of the standard streams, done by us so that every platform gives the
// same bytes: the streams themselves are binary (os::prepareStandardStreams), and these
// classes translate line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Reads bytes as a text-mode stream delivers them: a CR LF pair arrives as one LF,
// and a byte 26 (Ctrl-Z) ends the input; or, through appendAsSent, as they were sent.
// Never raises but for memory running out while appending.
class TextInput {
public:
    // Reads from an open file; the file stays the caller's.
    explicit TextInput(std::FILE* file) noexcept;
    // Reads from bytes held in memory (for tests and tools); they are copied.
    explicit TextInput(std::string_view bytes);

    // The next character as an unsigned byte value, or EOF once the input has ended.
    int get() noexcept;

    // Appends to `text` what get() would give, up to the first line feed (taken, not
    // appended) or the end of the input, and at most `most` characters. The same as calling
    // get() in a loop, but runs of plain bytes are copied whole.
    void appendLine(std::string& text, std::uint64_t most);

    // Appends the bytes as they were sent, CR LF and byte 26 included, up to the end of the
    // input and at most `most` of them. For a body whose values carry line ends of their own.
    void appendAsSent(std::string& text, std::uint64_t most);

    // From now on at most `rawBytes` more bytes are taken from the file, the look past a CR
    // included. A web server may keep the pipe open after the body (IIS does), so reading
    // past the announced length would wait for ever.
    void limitTo(std::uint64_t rawBytes) noexcept;

    // True once the input has run out (the file's end, or the last byte held in memory)
    // before the limit that limitTo() set was reached: fewer bytes came than were announced.
    // A byte 26 ends the input on purpose and does not count.
    bool endedShort() const noexcept { return cutShort; }

    // The raw bytes still to be taken before the limit that limitTo() set.
    std::uint64_t bytesLeft() const noexcept { return rawBytesLeft; }

    // Takes and drops up to `most` raw bytes, within that limit, until the input runs out:
    // a web server that still writes a body the program refuses must see it read, not a
    // closed pipe. Nothing is kept beyond one read's chunk.
    void discard(std::uint64_t most) noexcept;

private:
    int nextRaw() noexcept;
    bool refill() noexcept;
    // Reads up to `most` raw bytes of the file straight onto the end of `text`, with nothing
    // held between: the bytes read, 0 at the file's end.
    std::size_t readOnto(std::string& text, std::uint64_t most);

    std::FILE* file = nullptr;
    std::string buffer;
    std::size_t position = 0;
    std::uint64_t rawBytesLeft = UINT64_MAX;
    bool ended = false;
    bool cutShort = false;
};

// Writes bytes as a text-mode stream does: every LF goes out as CR LF, a CR unchanged.
// Write failures are silent: once one fails, everything later is dropped. Bytes for a file
// are held until flush(), which hands them over in one write.
class TextOutput {
public:
    // Writes to an open file; the file stays the caller's and must outlive this stream.
    explicit TextOutput(std::FILE* file) noexcept;
    // Collects the translated bytes in `sink` (for tests and tools).
    explicit TextOutput(std::string& sink) noexcept;
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    // Flushes what is still held.
    ~TextOutput();

    void write(std::string_view text) noexcept;
    void put(char c) noexcept;
    // Hands everything written so far on to the file.
    void flush() noexcept;
    // True once a write or flush has failed.
    bool failed() const noexcept { return broken; }

private:
    void emit(const char* data, std::size_t size) noexcept;

    std::FILE* file = nullptr;
    std::string* sink = nullptr;
    std::string held;  // the file's bytes since the last flush
    bool broken = false;
};

// The process's standard input and output, each made once on first use. Both are read and
// written through these classes only, so the C library keeps no buffer of its own for them.
TextInput& standardInput() noexcept;
TextOutput& standardOutput() noexcept;
