// The arguments of a form: an ordered list of names and values, and the files a multipart
// form carries. Both readers of a body (the URL-encoded one in cgi/form.hpp and the multipart
// one in cgi/multipart.hpp) fill such a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/form_limits.hpp"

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
// A parsed body is kept in the list and its pieces decoded where they lie (decoding only
// shortens a piece), so that a form's values cost no copy of the body beside it. The list
// can be neither copied nor moved, since its texts point into itself.
class ArgumentList {
public:
    ArgumentList() = default;
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    virtual ~ArgumentList() = default;

    // Splits the raw body at its raw '=' and '&' and appends each argument, decoded.
    // A piece without '=' joins the next name; a '=' inside the last value starts one more.
    // Raises CGIException "The form is too large." (Failure::tooLarge) when the list would
    // hold more than `limits.maxFields` arguments, or more decoded bytes of names and values
    // than heldBudget() of the body up to its first NUL (only a last value with many '=' in
    // it comes near that). The arguments before the one that raised stay in the list.
    // parse() works on a copy of the body; parseKept() keeps the body itself. Either may be
    // called once on a list.
    void parse(std::string_view body, const FormLimits& limits = {});
    void parseKept(std::string body, const FormLimits& limits = {});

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

    // Gives the memory of the body that parseKept() kept to a text of the chosen arguments,
    // in list order, each as its name, `between`, its value and `after` (each text up to its
    // first NUL, as nameTextAt() and valueTextAt() give it), so that a large form's text
    // touches no fresh pages. `chosen` holds one flag for each argument. The others are
    // copied out of the body first and stay in the list, in their order; the chosen ones
    // leave it. Returns nothing, and keeps every argument, when no body is kept or when the
    // text, or `room` bytes if more, would not fit in the body's memory. Raises std::bad_alloc
    // only, while the others are copied out; the list is then as it was, but for where the
    // texts lie.
    std::optional<std::string> joinInPlace(const std::vector<bool>& chosen,
                                           std::string_view between, std::string_view after,
                                           std::size_t room);

    // Appends one argument, for the readers that fill the list; texts handed out before stay
    // where they are.
    void append(std::string name, std::string value);

    int count() const noexcept;
    // Raise CGIException "Argument number <index> doesn't exist." when index is out of range.
    const char* nameAt(int index) const;
    const char* valueAt(int index) const;
    // The same texts as nameAt() and valueAt(), up to their first NUL, with their length
    // known: no strlen over a long value. The same errors.
    std::string_view nameTextAt(int index) const;
    std::string_view valueTextAt(int index) const;
    // True when some argument has exactly this name (case-sensitive, byte for byte).
    bool contains(const char* name) const noexcept;
    // The value of the first argument with exactly this name.
    // Raises CGIException "Argument named <name> doesn't exist." when there is none.
    const char* value(const char* name) const;

private:
    // A decoded name or value: its bytes (NUL-terminated), their number and how many come
    // before the first NUL among them.
    struct Text {
        const char* bytes;
        std::size_t size;
        std::size_t shown;
        std::string_view whole() const noexcept { return {bytes, size}; }
    };
    const Text& textAt(const std::vector<Text>& texts, int index) const;
    bool inKeptBody(const Text& text) const noexcept;
    Text keep(std::string text);

    std::vector<Text> names;
    std::vector<Text> values;
    std::string kept;                // the parsed body, its pieces decoded in place
    std::deque<std::string> copies;  // the texts decoded apart; a deque never moves them
};
