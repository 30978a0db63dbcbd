// The files the mail can carry: each known extension with the Content-Type it goes with and
// how its bytes begin, and the extensions that are never attached. The operator's list of
// extensions is read against this table, and each file of a form is checked against it.
#pragma once

#include <string_view>

namespace attachments {

// True when `extension` (letter case aside) is one the program can attach: pdf png jpg jpeg
// gif webp txt csv docx xlsx pptx odt ods odp.
bool isKnownExtension(std::string_view extension) noexcept;

// True when `extension` (letter case aside) is one that is never attached, listed or not:
// the programs and scripts that large mail providers refuse, and the web documents (html,
// htm, xhtml, svg) that run scripts when opened.
bool isAlwaysRefused(std::string_view extension) noexcept;

// The Content-Type of a known extension (letter case aside), or empty when it is not known.
std::string_view contentTypeOfExtension(std::string_view extension) noexcept;

// Whether `bytes` are a file of the known `extension`: they begin with its signature (PDF
// "%PDF-", PNG, JPEG, GIF, WebP); for docx, xlsx and pptx they are an Office Open XML package
// and for odt, ods and odp an OpenDocument package of that type (mail/office_packages.hpp);
// for txt and csv they are UTF-8 without NUL. False for an extension that is not known.
bool bytesMatchExtension(std::string_view extension, std::string_view bytes) noexcept;

}  // namespace attachments
