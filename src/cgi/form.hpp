// The posted form: the body of the request, URL-encoded or multipart/form-data, split and
// decoded into an ordered list of named arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/arguments.hpp"
#include "cgi/form_limits.hpp"

class TextInput;

// The form of the current request, read from CONTENT_LENGTH, CONTENT_TYPE and standard input.
class CGI : public ArgumentList {
public:
    // Reads the request of this process.
    CGI();
    // Reads a request whose CONTENT_LENGTH text is `contentLength` (null: absent) from `input`.
    // Raises CGIException "CONTENT_LENGTH is zero." when it is absent; `input` is not touched.
    // When `contentType` names multipart/form-data, reads at most that many bytes as they were
    // sent, up to the end of the input, and splits them into parts (cgi/multipart.hpp, whose
    // errors it raises; a CONTENT_TYPE without a usable boundary raises before `input` is
    // touched). Any other type, or none: reads at most that many characters in text mode, up
    // to the first line feed or the end of the input, and splits them as URL-encoded.
    // Either way, it stops keeping bytes as soon as more than `limits.maxBody` have come,
    // reads and drops the rest up to the announced length (at most 1 GiB in all, so that the
    // web server's write of it succeeds), and raises CGIException "The form is too large."
    // (Failure::tooLarge); the same when the parts or the split hold more than `limits`
    // allow. Raises CGIException "The form arrived incomplete." (400) when the input ends
    // before the announced length with no line feed among the URL-encoded bytes (a byte 26
    // ends it on purpose), and "The form's encoding is not supported."
    // (Failure::unsupportedType) for a `contentType` of text/plain, before `input` is touched.
    // A multipart body that carries files is kept whole, and files() points into it.
    CGI(const char* contentLength, TextInput& input, const char* contentType = nullptr,
        const FormLimits& limits = {});
    CGI(const CGI&) = delete;
    CGI& operator=(const CGI&) = delete;

    // The files of the form, in form order; none for a URL-encoded body.
    const std::vector<FormFile>& files() const noexcept { return fileList; }

    // The leading decimal number of a CONTENT_LENGTH text, after optional white space and
    // sign. No digits or a negative number give 0; a number too large to hold is clamped.
    static std::uint64_t lengthFrom(const char* contentLength) noexcept;

private:
    std::string body;  // the multipart body while files() points into it; else empty
    std::vector<FormFile> fileList;
};
