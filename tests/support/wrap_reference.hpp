// The body wrap written out step by step, as slow and literal as its rules read: one token at
// a time, breaking one whitespace character per step and scanning the rest again. Tests and
// fuzzers hold the fast mail::wrapText against it; nothing in the program uses it.
#pragma once

#include <string>

namespace wrap_reference {

// Space, tab, LF, VT, FF and CR; every other byte is a word character.
bool isWhitespace(char c);

// The whitespace run at text, then the word after it; 0 at the end of the text.
int tokenLength(const char* text);

// Wraps the NUL-terminated buffer in place at width and returns it: each line that the
// text's own line feeds make is wrapped on its own, from a count of 0.
char* wrapText(char* buffer, int width);

// The same on a copy: the text up to its first NUL, wrapped.
std::string wrapped(const std::string& text, int width);

}  // namespace wrap_reference
