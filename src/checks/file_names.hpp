// The rules for the name of a file that a form attaches: what it may hold so that a reader
// shows it as it is, and how a refusal page shows a name that breaks them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace attachments {

// The longest name taken, in bytes: what common file systems hold.
inline constexpr std::size_t FILE_NAME_LIMIT = 255;

// The most bytes of a name that a page shows before "...".
inline constexpr std::size_t SHOWN_NAME_LIMIT = 60;

// Why `name` cannot go as a file's name, or empty when it can. In this order:
// - it is longer than FILE_NAME_LIMIT bytes (told before any byte of it is read);
// - it is empty, holds a control byte (below 0x20, or 0x7F), or is not UTF-8;
// - it holds a character that is not shown as what it is (isHiddenCharacter).
// (A '/' or '\' cannot be in a name as the form gives it: cgi/arguments.hpp keeps only what
// follows the last of them.) Raises std::bad_alloc.
std::string nameFault(std::string_view name);

// True for the characters that change how a name shows, or are not seen at all: the C1
// controls U+0080 to U+009F, the line and paragraph separators U+2028 and U+2029, and every
// format character (general category Cf), such as the bidi controls U+202A to U+202E and
// U+2066 to U+2069, the marks U+200E, U+200F and U+061C, and the invisible U+00AD, U+200B to
// U+200D, U+2060 to U+2064 and U+FEFF.
bool isHiddenCharacter(char32_t character) noexcept;

// `name` as a page shows it to the visitor: control bytes, hidden characters and bytes that
// are not UTF-8 each as '?', and past SHOWN_NAME_LIMIT bytes (never inside a character) cut
// and ended with "...". Only the bytes shown are read. Raises std::bad_alloc.
std::string shownName(std::string_view name);

}  // namespace attachments
