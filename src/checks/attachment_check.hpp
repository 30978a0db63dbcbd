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
// - its name holds no control byte (below 0x20, or 0x7F), is not empty, and is UTF-8;
// - no part of the name after a dot is an always-refused extension ("cv.exe.pdf");
// - the extension after the last dot, letter case aside, is listed and known;
// - its bytes begin with that type's signature (PDF "%PDF-", PNG, JPEG, GIF, WebP, and
//   "PK\x03\x04" for the office formats), or, for txt and csv, are UTF-8 without NUL.
// Raises CGIException "File type not allowed." (Failure::unsupportedType) otherwise, its log
// detail naming the file, its field and the reason.
std::string_view contentTypeOf(const FormFile& file, std::string_view listed);

}  // namespace attachments

// The Content-Type of a file that passes FORMLETTER_ATTACHMENTS; raises as contentTypeOf does.
std::string_view attachmentTypeOf(const OperatorPolicy& policy, const FormFile& file);
