// The multipart/form-data form (RFC 7578), as browsers post it with enctype="multipart/form-data"
// and as fetch() posts a FormData: the CONTENT_TYPE that selects it, and the split of its body
// into the form's arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ArgumentList;
struct FormFile;
struct FormLimits;

// True when the CONTENT_TYPE text names the media type `type` ("text/plain"), letter case and
// blanks around it aside, whatever its parameters. Null: false.
bool namesMediaType(const char* contentType, std::string_view type) noexcept;

// True when the CONTENT_TYPE text names multipart/form-data, letter case aside, whatever its
// parameters. Null or any other type: false.
bool namesMultipartForm(const char* contentType) noexcept;

// The boundary parameter of a CONTENT_TYPE text (name in any letter case, value maybe quoted).
// Raises CGIException "The form is malformed." when the parameters do not follow the header's
// grammar, name one twice, are more than 16, lack the boundary, or give one that is not 1 to
// 70 of the bytes a boundary may hold.
std::string multipartBoundary(std::string_view contentType);

// Appends one argument to `form` for each part of `body` that is no file, in part order: the
// name of its Content-Disposition "form-data" with exactly %22, %0D and %0A undone, and its
// bytes as they stand as the value. A part with a filename, a filename* or a filename split
// into sections (filename*0 or filename*0*, RFC 2231) and bytes is a file: it goes to
// `files`, in part order, its bytes pointing into `body`, its name as FormFile says
// (filename* in UTF-8, RFC 8187, before the sections joined in number order, before
// filename). A file part without bytes is skipped.
// Delimiters and header lines end in CR LF; what comes before the first delimiter and after
// the closing one is ignored; header names and parameter names take any letter case; other
// headers are ignored.
// Raises CGIException, each for the first file that meets it, its log detail naming the file:
// "Files are not supported." (Failure::badForm) when `limits.maxFiles` is 0; "Too many
// files." (Failure::tooLarge) for the file past `limits.maxFiles`; "The file is too large."
// (Failure::tooLarge) for one of more than `limits.maxFileBytes`. Raises "The form is
// malformed." for anything out of shape: no first or closing delimiter, a delimiter line with
// more after it, a header line without ':' or a part whose headers lack their empty line, no
// Content-Disposition (or two), another type than form-data, no name, a parameter given
// twice, more than 16 parameters in one header (a browser sends three), a filename* or a
// first encoded section of another charset than UTF-8, a broken escape, a section of the
// filename missing or given twice. The first fault in body order is the one raised.
void parseMultipart(std::string_view body, std::string_view boundary, ArgumentList& form,
                    std::vector<FormFile>& files, const FormLimits& limits);
