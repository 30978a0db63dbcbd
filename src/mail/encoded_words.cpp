#include "mail/encoded_words.hpp"

#include <cstdint>
#include <cstring>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace mail {

namespace {

constexpr std::string_view bStart = "=?UTF-8?B?";
constexpr std::string_view qStart = "=?UTF-8?Q?";
constexpr std::string_view wordEnd = "?=";
constexpr std::size_t wordFrame = 10 + 2;  // the start and "?=" of either form

// The bytes a Q word may carry as they are; a space goes as '_' and the rest as "=XX".
bool isQLiteral(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

// Must agree with what appendQ writes for the same byte, since pieces are cut by this count: 'a'
// costs 1, a space 1, and the two bytes of "é" cost 6.
std::size_t qLength(char c) noexcept {
    return isQLiteral(c) || c == ' ' ? 1 : 3;
}

void appendQ(std::string& word, std::string_view bytes) {
    for (const char c : bytes) {
        if (isQLiteral(c)) {
            word += c;
        } else if (c == ' ') {
            word += '_';
        } else {
            const auto byte = static_cast<unsigned char>(c);
            word += '=';
            appendHex(word, byte);
        }
    }
}

// The bytes of the character that begins at text[i]; its lead byte says how many.
std::size_t characterLength(std::string_view text, std::size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A stray continuation byte (0x80 to 0xBF) counts as the lead of two, so malformed text still
    // advances.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short by the end of the text yields just the bytes that are there.
    return length < text.size() - i ? length : text.size() - i;
}

// How many bytes from `start`, in whole characters, fit into one word of `room` characters.
// A B word that stops short of the text's end carries a multiple of 3 bytes, so that only the
// last word has padding: readers that join a run of B words before decoding them (GMime's, in
// notmuch and mu) stop at the first '=' and drop the rest of the header.
std::size_t bytesThatFit(std::string_view text, std::size_t start, std::size_t room, bool q) {
    if (room <= wordFrame) {
        return 0;
    }
    const std::size_t payload = room - wordFrame;
    std::size_t taken = 0;
    std::size_t encoded = 0;
    std::size_t fitting = 0;
    while (start + taken < text.size()) {
        const std::size_t length = characterLength(text, start + taken);
        std::size_t next = 0;
        if (q) {
            for (std::size_t k = 0; k < length; ++k) {
                next += qLength(text[start + taken + k]);
            }
            next += encoded;
        } else {
            next = base64::encodedLength(taken + length);
        }
        if (next > payload) {
            break;
        }
        taken += length;
        encoded = next;
        if (q || taken % 3 == 0 || start + taken == text.size()) {
            fitting = taken;
        }
    }
    return fitting;
}

struct Piece {
    std::size_t bytes;
    bool q;
};

// The next word's bytes and form. Text that goes as B may hold runs whose character ends never
// fall on a multiple of 3 bytes ("a" and then only three-byte characters); a word that Q
// carries further than B goes as Q, which has no such rule, so every word holds something.
Piece pieceThatFits(std::string_view text, std::size_t start, std::size_t room, bool q) {
    const std::size_t asQ = bytesThatFit(text, start, room, true);
    if (q) {
        return {asQ, true};
    }
    const std::size_t asB = bytesThatFit(text, start, room, false);
    return asQ > asB ? Piece{asQ, true} : Piece{asB, false};
}

}  // namespace

bool isAscii(std::string_view text) noexcept {
    std::size_t i = 0;
    // Eight bytes at a time: a large body is mostly ASCII.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, text.data() + i, 8);
        // The mask tests the top bit of all eight bytes at once, so byte order does not matter.
        if ((bytes & 0x8080808080808080u) != 0) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isUtf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        // The skip starts only between characters; a block with any high byte is walked one
        // character at a time.
        if (i + 8 <= text.size()) {
            std::uint64_t bytes;
            std::memcpy(&bytes, text.data() + i, 8);
            if ((bytes & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::vector<std::string> encodedWords(std::string_view text, std::size_t firstRoom) {
    std::size_t qTotal = 0;
    for (const char c : text) {
        qTotal += qLength(c);
    }
    const bool q = qTotal <= base64::encodedLength(text.size());
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t room = ENCODED_WORD_LIMIT;
        if (words.empty() && firstRoom < room && pieceThatFits(text, 0, firstRoom, q).bytes > 0) {
            room = firstRoom;
        }
        const Piece piece = pieceThatFits(text, start, room, q);
        std::string word(piece.q ? qStart : bStart);
        const std::string_view bytes = text.substr(start, piece.bytes);
        piece.q ? appendQ(word, bytes) : base64::append(word, bytes);
        word += wordEnd;
        words.push_back(std::move(word));
        start += piece.bytes;
    }
    return words;
}

}  // namespace mail
