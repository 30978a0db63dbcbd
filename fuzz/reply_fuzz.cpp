// The reply reader: arbitrary server bytes, cut into arbitrary pieces. Whatever the pieces,
// the replies found and their verdicts are those of the whole stream read at once, the
// bytes held stay bounded, and a reply that never ends within the limit is refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "mail/reply_buffer.hpp"

namespace {

struct Verdict {
    bool tooLarge = false;
    bool has250 = false;
    bool has2 = false;
    bool hasNoCode = false;
    bool operator==(const Verdict&) const = default;
};

// The stream read whole, line by line: a line whose fourth byte is '-' continues its reply.
std::vector<Verdict> referenceVerdicts(std::string_view stream) {
    std::vector<Verdict> verdicts;
    std::size_t replyStart = 0;
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t lineEnd = stream.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            if (stream.size() - replyStart > ReplyBuffer::MAX_REPLY_SIZE) {
                verdicts.push_back({true});
            }
            return verdicts;
        }
        const std::string_view line = stream.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.size() >= 4 && line[3] == '-') {
            continue;
        }
        if (lineStart - replyStart > ReplyBuffer::MAX_REPLY_SIZE) {
            verdicts.push_back({true});
            return verdicts;
        }
        verdicts.push_back({false, line.substr(0, 3) == "250", line.substr(0, 1) == "2", true});
        replyStart = lineStart;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    // Byte 0 sets the largest piece, byte 1 how often the rest is repeated (to pass the limit),
    // byte 2 seeds the cuts.
    const std::size_t largestPiece = 1 + data[0] % 64 * (data[0] >= 192 ? 64 : 1);
    const std::size_t repeats = 1 + data[1] % 24;
    std::uint32_t seed = data[2];
    const std::string_view once(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::string stream;
    for (std::size_t i = 0; i < repeats; ++i) {
        stream += once;
    }

    ReplyBuffer buffer;
    std::vector<Verdict> verdicts;
    std::size_t fed = 0;
    bool refused = false;
    while (fed < stream.size() && !refused) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min(stream.size() - fed, 1 + (seed >> 16) % largestPiece);
        buffer.append(stream.data() + fed, piece);
        fed += piece;
        for (;;) {
            const ReplyBuffer::State state = buffer.state();
            if (state == ReplyBuffer::State::tooLarge) {
                verdicts.push_back({true});
                refused = true;
                break;
            }
            if (state == ReplyBuffer::State::incomplete) {
                FUZZ_CHECK(buffer.size() <= ReplyBuffer::MAX_REPLY_SIZE);
                break;
            }
            verdicts.push_back({false, buffer.replyHasCode("250"), buffer.replyHasCode("2"),
                                buffer.replyHasCode("")});
            const std::size_t before = buffer.size();
            buffer.dropReply();
            FUZZ_CHECK(buffer.size() < before);
        }
        FUZZ_CHECK(buffer.size() <= ReplyBuffer::MAX_REPLY_SIZE + largestPiece);
    }
    FUZZ_CHECK(verdicts == referenceVerdicts(stream));
    return 0;
}
