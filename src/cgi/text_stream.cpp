#include "cgi/text_stream.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int endOfFileByte = 26;
constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t largestRead = 1024 * 1024;

}  // namespace

TextInput::TextInput(std::FILE* file) noexcept : file(file) {}

TextInput::TextInput(std::string_view bytes) : buffer(bytes) {}

void TextInput::limitTo(std::uint64_t rawBytes) noexcept {
    rawBytesLeft = rawBytes;
}

bool TextInput::refill() noexcept {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(readChunk, rawBytesLeft));
    if (wanted == 0) {
        return false;
    }
    // Only a limit that was set can be fallen short of.
    if (file == nullptr) {
        cutShort = cutShort || rawBytesLeft != UINT64_MAX;
        return false;
    }
    try {
        buffer.resize(wanted);
    } catch (...) {
        return false;
    }
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    buffer.resize(got);
    position = 0;
    if (got == 0) {
        cutShort = cutShort || rawBytesLeft != UINT64_MAX;
        return false;
    }
    return true;
}

void TextInput::discard(std::uint64_t most) noexcept {
    std::uint64_t dropped = 0;
    while (dropped < most) {
        if (position >= buffer.size() && !refill()) {
            return;
        }
        const std::uint64_t take =
            std::min<std::uint64_t>({buffer.size() - position, rawBytesLeft, most - dropped});
        if (take == 0) {
            return;
        }
        position += static_cast<std::size_t>(take);
        rawBytesLeft -= take;
        dropped += take;
    }
}

int TextInput::nextRaw() noexcept {
    if (position >= buffer.size() && !refill()) {
        return EOF;
    }
    // Bytes held in memory count against the limit as they are taken, file bytes too.
    if (rawBytesLeft == 0) {
        return EOF;
    }
    --rawBytesLeft;
    return static_cast<unsigned char>(buffer[position++]);
}

int TextInput::get() noexcept {
    if (ended) {
        return EOF;
    }
    int c = nextRaw();
    if (c == '\r') {
        const int following = nextRaw();
        if (following == '\n') {
            return '\n';
        }
        if (following != EOF) {
            --position;  // the byte after a lone CR is read again next time
            ++rawBytesLeft;
        }
        return c;
    }
    if (c == EOF || c == endOfFileByte) {
        ended = true;
        return EOF;
    }
    return c;
}

namespace {

// The length of the leading run of bytes that get() hands out unchanged: none of CR, LF and
// the end-of-file byte. It is found with memchr, which searches a word at a time, not a byte,
// a chunk at a time, so that the three searches meet each byte while it is still in the cache
// and stop at the first chunk that holds one. CR comes first: it is the one special byte after
// which reading goes on, so each search for the others stops at the next CR. Searched first,
// an LF that never comes would be looked for through the rest of the chunk again after every
// lone CR (a body of "x\r" pairs cost 300 ns a byte).
std::size_t plainRun(const char* data, std::size_t size) noexcept {
    constexpr std::size_t chunk = 32 * 1024;
    for (std::size_t start = 0; start < size; start += chunk) {
        std::size_t end = std::min(size, start + chunk);
        for (const char special : {'\r', '\n', static_cast<char>(endOfFileByte)}) {
            if (const void* found = std::memchr(data + start, special, end - start)) {
                end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            }
        }
        if (end < std::min(size, start + chunk)) {
            return end;
        }
    }
    return size;
}

}  // namespace

std::size_t TextInput::readOnto(std::string& text, std::uint64_t most) {
    // At most what is wanted, and no more than the text holds already (64 KiB at the least),
    // so that room is made only for bytes that are coming: a CONTENT_LENGTH that lies costs
    // no more than the bytes that came. And at most 1 MiB a read: the room is made of zeros
    // (a std::string cannot grow without them), which are then still in the cache when the
    // read writes over them, instead of a pass of their own over a large body.
    const std::size_t start = text.size();
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
        {most, std::max(readChunk, start), largestRead, text.max_size() - start}));
    text.resize(start + room);
    const std::size_t got = std::fread(text.data() + start, 1, room, file);
    text.resize(start + got);
    if (got == 0) {
        cutShort = cutShort || rawBytesLeft != UINT64_MAX;
    }
    return got;
}

void TextInput::appendLine(std::string& text, std::uint64_t most) {
    std::uint64_t taken = 0;
    while (taken < most) {
        // With nothing held, the file's bytes are read onto the text itself; those after the
        // first byte that get() would change are held for it.
        if (!ended && file != nullptr && position >= buffer.size() && rawBytesLeft > 0) {
            const std::size_t start = text.size();
            const std::size_t got = readOnto(text, std::min(rawBytesLeft, most - taken));
            if (got == 0) {
                ended = true;
                return;
            }
            const std::size_t run = plainRun(text.data() + start, got);
            if (run < got) {
                buffer.assign(text, start + run, got - run);
                position = 0;
                text.resize(start + run);
            }
            rawBytesLeft -= run;
            taken += run;
            continue;
        }
        if (!ended && position < buffer.size()) {
            const std::size_t run =
                plainRun(buffer.data() + position,
                         static_cast<std::size_t>(std::min<std::uint64_t>(
                             {buffer.size() - position, rawBytesLeft, most - taken})));
            if (run > 0) {
                text.append(buffer, position, run);
                position += run;
                rawBytesLeft -= run;
                taken += run;
                continue;
            }
        }
        const int c = get();
        if (c == EOF || c == '\n') {
            return;
        }
        text.push_back(static_cast<char>(c));
        ++taken;
    }
}

void TextInput::appendAsSent(std::string& text, std::uint64_t most) {
    std::uint64_t taken = 0;
    while (taken < most && !ended) {
        if (file != nullptr && position >= buffer.size() && rawBytesLeft > 0) {
            const std::size_t got = readOnto(text, std::min(rawBytesLeft, most - taken));
            if (got == 0) {
                return;
            }
            rawBytesLeft -= got;
            taken += got;
            continue;
        }
        if (position >= buffer.size() && !refill()) {
            return;
        }
        const std::size_t run = static_cast<std::size_t>(
            std::min<std::uint64_t>({buffer.size() - position, rawBytesLeft, most - taken}));
        if (run == 0) {
            return;
        }
        text.append(buffer, position, run);
        position += run;
        rawBytesLeft -= run;
        taken += run;
    }
}

TextOutput::TextOutput(std::FILE* file) noexcept : file(file) {}

TextOutput::TextOutput(std::string& sink) noexcept : sink(&sink) {}

TextOutput::~TextOutput() {
    flush();
}

void TextOutput::emit(const char* data, std::size_t size) noexcept {
    if (broken || size == 0) {
        return;
    }
    try {
        (sink != nullptr ? *sink : held).append(data, size);
        return;
    } catch (...) {
    }
    // Without room to hold them, a file's bytes go at once, after those held.
    if (sink != nullptr) {
        broken = true;
        return;
    }
    flush();
    if (!broken && std::fwrite(data, 1, size, file) != size) {
        broken = true;
    }
}

void TextOutput::write(std::string_view text) noexcept {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            emit(text.data() + runStart, i - runStart);
            emit("\r\n", 2);
            runStart = i + 1;
        }
    }
    emit(text.data() + runStart, text.size() - runStart);
}

void TextOutput::put(char c) noexcept {
    write(std::string_view(&c, 1));
}

void TextOutput::flush() noexcept {
    if (broken || file == nullptr) {
        return;
    }
    if ((!held.empty() && std::fwrite(held.data(), 1, held.size(), file) != held.size()) ||
        std::fflush(file) != 0) {
        broken = true;
    }
    held.clear();
}

// Unbuffered, the C library reads a body straight into the text that keeps it and writes each
// flush as one write, with no buffer of its own to allocate and fill on the way.
TextInput& standardInput() noexcept {
    static TextInput input = [] {
        std::setvbuf(stdin, nullptr, _IONBF, 0);
        return TextInput(stdin);
    }();
    return input;
}

TextOutput& standardOutput() noexcept {
    static TextOutput output = [] {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        return TextOutput(stdout);
    }();
    return output;
}
