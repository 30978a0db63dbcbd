// Which files a form may attach. A file passes only when its name and its bytes agree with
// one of the operator's listed extensions (mail/attachment_types.hpp holds what each is).
#pragma once

#include <string_view>

#include "mail/attachment_types.hpp"

class OperatorPolicy;
struct FormFile;

namespace attachments {

// The Content-Type that `file` goes with, when it passes against `listed` (extensions
// separated by white space or commas):
// - its name meets the rules of checks/file_names.hpp (at most 255 bytes, looked at first;
//   not empty, no control byte, UTF-8, no character hidden from view);
// - no part of the name after a dot is an always-refused extension ("cv.exe.pdf");
// - the extension after the last dot, letter case aside, is listed and known;
// - a name that holds "=?" passes these rules also as readers show it, its encoded-words
//   decoded (mail/decoded_words.hpp), and then holds no '/' or '\' either:
//   "=?utf-8?q?cv.exe?=.pdf" shows as "cv.exe.pdf", "=?utf-8?q?=2E=2E=2Fx?=.pdf" as "../x.pdf";
// - its bytes are of that type (mail/attachment_types.hpp): the signature, the office
//   package's entries, or, for txt and csv, UTF-8 without NUL.
// Raises CGIException "File type not allowed: <name>. Allowed: <list>." (Failure::
// unsupportedType) otherwise: the name as shownName gives it (a cut name's "..." stands for
// the full stop), the list's entries in their order joined by ", ". Its log detail names the file
// (by its first bytes when too long), its field and the reason.
std::string_view contentTypeOf(const FormFile& file, std::string_view listed);

}  // namespace attachments

// The Content-Type of a file that passes FORMLETTER_ATTACHMENTS; raises as contentTypeOf does.
std::string_view attachmentTypeOf(const OperatorPolicy& policy, const FormFile& file);
