// Base64 as RFC 4648 section 4 writes it: the standard alphabet, '=' padding to a whole group
// of four. SMTP AUTH, the B form of encoded words and MIME bodies all take this one form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base64 {

// The characters that `append` writes for `bytes` bytes: four for each group of three begun,
// and, when `lineLength` is not 0, the CRLF between two lines.
std::size_t encodedLength(std::size_t bytes, std::size_t lineLength = 0) noexcept;

// Appends the base64 form of `bytes` to `out`, growing it once. With a `lineLength` (such as
// 76 for a MIME body; taken down to a multiple of 4, and at least 4) the text is cut into lines
// of that many characters, the last perhaps shorter, with CRLF between them and none after the
// last.
// Raises std::bad_alloc (or std::length_error) when `out` cannot grow.
void append(std::string& out, std::string_view bytes, std::size_t lineLength = 0);

// The base64 form of `bytes` in one line, as `append` writes it.
std::string encoded(std::string_view bytes);

// The bytes that `text` encodes, or nothing when `text` is not exactly one line of canonical
// base64: a length that is a multiple of 4, only alphabet characters, '=' only as the last one
// or two, and the bits that padding leaves over all zero. No white space or line break is
// passed over. Raises std::bad_alloc when memory runs out.
std::optional<std::string> decoded(std::string_view text);

}  // namespace base64
