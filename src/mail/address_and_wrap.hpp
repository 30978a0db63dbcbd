// The checks and shaping the mail session applies to values before it keeps them:
// the loose address test and the word wrap of the body.
#pragma once

#include <string>

namespace mail {

// The six whitespace characters of the wrap: space, tab, LF, VT, FF and CR. Bytes 0x80 and
// above are word characters.
bool isWrapSpace(char c) noexcept;

// Passes an address of at least 5 bytes with an '@', a '.', at most 63 bytes (a DNS label)
// after its last '.', and no CR or LF. Raises SMTPException "Invalid address." otherwise, a
// fault of the form (Failure::badForm).
void checkAddress(const char* address);

// The length of the token at text: its whitespace run, then the word after it. 0 at the end.
int tokenLength(const char* text) noexcept;

// Breaks the lines of a NUL-terminated text in place for `width`, by writing a line feed over
// the first character of each token that does not fit. The length never changes; the text's
// own line feeds do not restart the count. Returns buffer. Time is linear in the length.
char* wrapText(char* buffer, int width) noexcept;

// The same wrap on a text that may be longer than its first NUL; only bytes before it count.
void wrapText(std::string& text, int width) noexcept;

}  // namespace mail
