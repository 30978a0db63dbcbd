// The UTF-8 check against a reading by code points, and the encoded-word writer against a
// reader's decoding: for any text the check takes, each word is within its limit, holds whole
// characters, uses only what a comment may hold, has no padding unless it is the last, and the
// words give back the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "mail/encoded_words.hpp"
#include "support/encoded_word_reader.hpp"

namespace {

// RFC 3629 read as code points: the sequence length from the lead byte, continuation bytes
// 10xxxxxx, then the value must need that length and be neither a surrogate nor past U+10FFFF.
bool wellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0) != 0x80) {
                return false;
            }
            value = value << 6 | (byte & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < least[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte is the room left for the first word; the rest is the text.
    const std::size_t firstRoom = data[0] % 90;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool utf8 = mail::isUtf8(text);
    FUZZ_CHECK(utf8 == wellFormed(text));
    bool ascii = true;
    for (const char c : text) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    FUZZ_CHECK(mail::isAscii(text) == ascii);
    if (!utf8) {
        return 0;
    }
    std::string joined;
    bool first = true;
    const std::vector<std::string> words = mail::encodedWords(text, firstRoom);
    for (const std::string& word : words) {
        FUZZ_CHECK(word.size() <= mail::ENCODED_WORD_LIMIT);
        // One character takes at most 24 (a Q word of four escaped bytes), so a first room of
        // that much is always kept to.
        FUZZ_CHECK(!first || word.size() <= firstRoom || firstRoom < 24);
        for (const char c : word) {
            FUZZ_CHECK(c > ' ' && c < 0x7F && c != '(' && c != ')' && c != '"' && c != '\\');
        }
        const std::string bytes = decodedWord(word);
        FUZZ_CHECK(!bytes.empty() && wellFormed(bytes));
        // Only the last word may have padding, which ends a joined run's decoding.
        if (word.compare(0, 10, "=?UTF-8?B?") == 0 && &word != &words.back()) {
            FUZZ_CHECK(bytes.size() % 3 == 0 && word.find('=', 10) == word.size() - 1);
        }
        first = false;
        joined += bytes;
    }
    FUZZ_CHECK(joined == text);
    return 0;
}
