// What the office formats are inside: each is a zip file (PKWARE's APPNOTE), read here through
// its local file headers from the start of the file, every read bounded by the file's size.
// An Office Open XML package (docx, xlsx, pptx; ECMA-376 part 2) holds a part named
// "[Content_Types].xml"; an OpenDocument package (odt, ods, odp; ODF 1.2 part 3, section 3.3)
// begins with a stored entry "mimetype" whose content is the document's type. A zip of
// anything else, a program say, is neither.
#pragma once

#include <string_view>

namespace attachments {

// True when `bytes` are a zip whose local file headers, read from the first on as far as
// they go, include an entry named "[Content_Types].xml" (letter case aside, as package part
// names compare), and whose first entry is not named "mimetype" (that of an OpenDocument).
bool isOfficeOpenXml(std::string_view bytes) noexcept;

// True when the first local file header of `bytes` is an entry named "mimetype", stored
// (method 0), sizes as its header gives them, holding exactly `mimetype`, and no entry named
// "[Content_Types].xml" follows (that of an Office Open XML package).
bool isOpenDocument(std::string_view bytes, std::string_view mimetype) noexcept;

}  // namespace attachments
