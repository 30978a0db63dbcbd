// Which files a form may attach: the extensions the program knows, with the type each gives
// the mail and what its bytes must begin with, and the extensions it never attaches. A file
// passes only when its name and its bytes agree with one of the operator's listed extensions.
#pragma once

#include <string_view>

struct FormFile;

namespace attachments {

// True when `extension` (letter case aside) is one the program can attach: pdf png jpg jpeg
// gif webp txt csv docx xlsx pptx odt ods odp.
bool isKnownExtension(std::string_view extension) noexcept;

// True when `extension` (letter case aside) is one that is never attached, listed or not:
// the programs and scripts that large mail providers refuse, and the web documents (html,
// htm, xhtml, svg) that run scripts when opened.
bool isAlwaysRefused(std::string_view extension) noexcept;

// The Content-Type that `file` goes with, when it passes against `listed` (extensions
// separated by white space or commas):
// - its name holds no control byte (below 0x20, or 0x7F), is not empty, and is UTF-8;
// - no part of the name after a dot is an always-refused extension ("cv.exe.pdf");
// - the extension after the last dot, letter case aside, is listed and known;
// - its bytes begin with that type's signature (PDF "%PDF-", PNG, JPEG, GIF, WebP, and
//   "PK\x03\x04" for the office formats), or, for txt and csv, are UTF-8 without NUL.
// Raises CGIException "File type not allowed." (Failure::unsupportedType) otherwise, its log
// detail naming the file, its field and the reason.
std::string_view contentTypeOf(const FormFile& file, std::string_view listed);

}  // namespace attachments
