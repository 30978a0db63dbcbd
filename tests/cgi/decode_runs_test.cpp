// decode copies the runs between escapes eight bytes at a time; it must give what decoding
// one byte at a time gives, wherever in a word the '+' and '%' fall.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "cgi/form.hpp"

namespace {

// The rules taken one byte at a time, as they are stated.
std::string decodedByteByByte(std::string_view piece) {
    std::string result;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == '+') {
            result += ' ';
        } else if (piece[i] == '%' && i + 2 >= piece.size()) {
            result += piece.substr(i);
            break;
        } else if (piece[i] == '%') {
            const int byte =
                16 * ArgumentList::hexValue(piece[i + 1]) + ArgumentList::hexValue(piece[i + 2]);
            result += static_cast<char>(byte & 0xFF);
            i += 2;
        } else {
            result += piece[i];
        }
    }
    return result;
}

}  // namespace

TEST(FormDecoding, RunsDecodeAsByteByByteWhereverThePlusAndPercentFall) {
    // Bytes next to '+' in value ('*', ',', 0x2B with the high bit, 0xAB) catch a sloppy mask.
    const std::string alphabet = std::string("a+%4F*,G +\xAB\x80\xFF", 14) + std::string(1, '\0');
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string piece;
        for (int left = length(random); left > 0; --left) {
            piece += alphabet[pick(random)];
        }
        ASSERT_EQ(ArgumentList::decode(piece), decodedByteByByte(piece)) << "piece: " << piece;
    }
    const std::string plusses(1000, '+');
    EXPECT_EQ(ArgumentList::decode(plusses), std::string(1000, ' '));
}
