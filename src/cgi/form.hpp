// The posted form: the body of the request, URL-encoded or multipart/form-data, split and
// decoded into an ordered list of named arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/form_limits.hpp"

class TextInput;

// A file that the form carries: a file part with bytes. `name` is the part after the last
// '/' or '\' of the filename the browser sent (browsers send "C:\fakepath\cv.pdf"), its
// %22, %0D and %0A undone; nothing else about it is judged here. `bytes` point into the body
// as the CGI read it, and live as long as that CGI.
struct FormFile {
    std::string field;
    std::string name;
    std::string_view bytes;
};

// "file \"<name>\" in field \"<field>\": " + reason, each NUL a space: the log detail of a
// refused file, which the log writer makes safe otherwise.
std::string refusedFileDetail(const FormFile& file, std::string_view reason);

// An ordered list of arguments, each a name and a value. Names need not be unique.
// Texts handed out are never null, end at their first NUL byte, and live as long as the list.
class ArgumentList {
public:
    ArgumentList() = default;
    virtual ~ArgumentList() = default;

    // Splits the raw body at its raw '=' and '&' and appends each argument, decoded.
    // A piece without '=' joins the next name; a '=' inside the last value starts one more.
    // Raises CGIException "The form is too large." (Failure::tooLarge) when the list would
    // hold more than `limits.maxFields` arguments, or more decoded bytes of names and values
    // than heldBudget() of the body up to its first NUL (only a last value with many '=' in
    // it comes near that). The arguments before the one that raised stay in the list.
    void parse(std::string_view body, const FormLimits& limits = {});

    // The most bytes of names and values that parse() keeps for a body of this size: twice
    // the body and 1 MiB, so that peak memory follows the body's size, not its shape.
    static std::size_t heldBudget(std::size_t bodyBytes) noexcept;

    // Undoes the form encoding of one raw piece: '+' is a space, '%' and the two characters
    // after it are one byte, whatever those characters are. A '%' with fewer than two
    // characters after it in the piece stays as it is, and so does that one character.
    static std::string decode(std::string_view piece);

    // The value of a character as a hexadecimal digit; other characters give other numbers,
    // on purpose, so that any two characters after '%' make a byte.
    static int hexValue(char c) noexcept;

    // Appends one argument, for the readers that fill the list; texts handed out before may
    // move, so it is called before the first lookup.
    void append(std::string name, std::string value);

    int count() const noexcept;
    // Raise CGIException "Argument number <index> doesn't exist." when index is out of range.
    const char* nameAt(int index) const;
    const char* valueAt(int index) const;
    // True when some argument has exactly this name (case-sensitive, byte for byte).
    bool contains(const char* name) const noexcept;
    // The value of the first argument with exactly this name.
    // Raises CGIException "Argument named <name> doesn't exist." when there is none.
    const char* value(const char* name) const;

private:
    std::vector<std::string> names;
    std::vector<std::string> values;
};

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
