// Text as a mail reader shows it once it has decoded the RFC 2047 encoded-words in it. Readers
// decode words wherever they find them, also inside a file name's quoted string and next to
// other characters, so a name that a check passes as it is may show as something else; the
// checks read the name this way too.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// `text` with each "=?charset?B?...?=" and "=?charset?Q?...?=" (encoding letter in either
// case, charset possibly "*language") replaced by the bytes it carries, and the white space
// between two such words dropped. The charsets UTF-8 and US-ASCII give their bytes as they
// are; any other is read as ISO-8859-1 and written as UTF-8, so that no byte of another
// charset passes for an ASCII one unseen. Anything that is not a whole word stays as it is.
// Raises std::bad_alloc.
std::string decodedAsReadersShow(std::string_view text);

}  // namespace mail
