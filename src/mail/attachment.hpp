// Files attached to a mail: the header block of each file's part and the boundary between
// the parts of a multipart/mixed mail (RFC 2045, 2046, 2183, 2231, 2047).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mail {

// One file to attach. The caller has judged it: `name` is well-formed UTF-8 without control
// bytes, `contentType` a type of the caller's own table (never a browser's), and `bytes` stay
// where they are until the mail has gone.
struct Attachment {
    std::string name;
    std::string contentType;
    std::string_view bytes;
};

// The characters of each base64 line of a file's part (RFC 2045, section 6.8).
inline constexpr std::size_t BASE64_LINE_LENGTH = 76;

// The longest name that goes as a plain quoted string: " filename=\"" + name + "\"" still
// fits on one header line.
inline constexpr std::size_t PLAIN_NAME_LIMIT = 66;

// True when the name goes as a quoted string: 1 to PLAIN_NAME_LIMIT bytes of printable
// ASCII, neither '"' nor '\', and no "=?": readers decode what looks like an encoded-word even
// inside quotes, so "=?utf-8?q?cv.exe?=.pdf" would show as "cv.exe.pdf". Such a name goes
// encoded, as the Subject does, and readers show it as it is.
bool isPlainName(std::string_view name) noexcept;

// The part's header lines, each ending in CR LF, the empty line after them not included:
//   Content-Type: <contentType>; name=...
//   Content-Disposition: attachment; filename=...
//   Content-Transfer-Encoding: base64
// each parameter on a folded line of its own. A plain name is a quoted string in both; any
// other is an RFC 2231 filename* in UTF-8 (filename*0*, filename*1*, ... when one line cannot
// hold it) and an RFC 2047 name= of encoded-words for readers that know only that. No line
// runs past HEADER_LINE_LIMIT unless `contentType` itself is that long.
std::string attachmentHeaders(const Attachment& attachment);

// A boundary for a multipart mail, "=_" and 32 random hexadecimal digits, drawn until no text
// of `contents` holds it. Base64 text never holds "=_", so it need not be listed.
std::string multipartBoundary(const std::vector<std::string_view>& contents);

}  // namespace mail
