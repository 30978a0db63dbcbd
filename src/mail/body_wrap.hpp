// The word wrap of the mail body.
#pragma once

#include <cstddef>
#include <string>

namespace mail {

// The six whitespace characters of the wrap: space, tab, LF, VT, FF and CR. Bytes 0x80 and
// above are word characters.
bool isWrapSpace(char c) noexcept;

// The length of the token at text: its whitespace run, then the word after it. 0 at the end.
int tokenLength(const char* text) noexcept;

// Breaks the lines of a NUL-terminated text in place for `width`, by writing a line feed over
// the first character of each token that does not fit. A line runs from the last line feed,
// one the wrap wrote or the text's own, to the next; every line comes out shorter than
// `width` but one made of a single longer word, which is kept whole. The length never
// changes. Returns buffer. Time is linear in the length.
char* wrapText(char* buffer, int width) noexcept;

// The same wrap on a text that may be longer than its first NUL; only bytes before it count.
void wrapText(std::string& text, int width) noexcept;

// The same wrap on the `length` bytes from `text` on, measured by the caller (no NUL is looked
// for), so that a large body is not walked once more to find its end.
void wrapText(char* text, std::size_t length, int width) noexcept;

}  // namespace mail
