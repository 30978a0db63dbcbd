// Header text in UTF-8 as RFC 2047 encoded-words, for header values that hold more than ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// The longest an encoded-word may be, and the longest a header line should be where a line
// can end (RFC 2047, section 2; RFC 5322, section 2.1.1).
inline constexpr std::size_t ENCODED_WORD_LIMIT = 75;
inline constexpr std::size_t HEADER_LINE_LIMIT = 78;

// True when no byte is 0x80 or above.
bool isAscii(std::string_view text) noexcept;

// True when the text is well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool isUtf8(std::string_view text) noexcept;

// The text, well-formed UTF-8 (other bytes are carried all the same, in pieces cut as their
// lead bytes say, and read back as the same bytes), as "=?UTF-8?B?...?=" or "=?UTF-8?Q?...?="
// words, whichever encoding is the shorter for the whole text. Each word holds whole
// characters and is at most ENCODED_WORD_LIMIT long; the first is at most `firstRoom` long
// when that holds its first character, else it too may take the whole limit. Every B word but
// the last carries a multiple of 3 bytes, so only the last has padding; where the characters'
// ends allow no such word, or Q carries more in it, that word goes as Q. Words decode to the
// text when joined without anything between them, and also when each is decoded on its own.
// The Q form uses only letters, digits, "!*+-/=_?", so a word may stand in a phrase or a
// comment as in unstructured text. Empty text gives no word.
std::vector<std::string> encodedWords(std::string_view text, std::size_t firstRoom);

}  // namespace mail
