// A writer of JSON text (RFC 8259) for what this program sends: objects, arrays, strings and
// whole numbers, written in order into one text. Strings are always valid UTF-8 on the way
// out: '"' and '\' are escaped, the control characters U+0000 to U+001F as \b \t \n \f \r or
// \u00xx, valid UTF-8 as it stands, and each maximal run of bytes that is no part of a valid
// sequence (WHATWG's reading) becomes one U+FFFD. Raises only std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// `text` with each invalid UTF-8 run replaced by U+FFFD, as the writer reads it.
std::string validUtf8(std::string_view text);

// The code points of `text` when it is valid UTF-8 (validUtf8's result is): the length a
// reader who counts characters sees.
std::size_t characterCount(std::string_view text) noexcept;

// Where the first `characters` code points of valid UTF-8 `text` end, in bytes; the whole
// size when it has no more than that.
std::size_t prefixBytes(std::string_view text, std::size_t characters) noexcept;

// Appends `text` as a JSON string, quotes included, escaped as above.
void appendString(std::string& out, std::string_view text);

// Builds one JSON text. Each value inside an object follows its key(); the commas are the
// writer's. The caller keeps the nesting right: an unbalanced end is a programming error.
class Writer {
public:
    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    Writer& key(std::string_view name);
    Writer& string(std::string_view text);
    Writer& number(std::int64_t value);
    Writer& null();

    // What has been written so far.
    const std::string& text() const noexcept { return out; }

private:
    // The comma before a value that is not the first in its object or array.
    void beforeValue();

    std::string out;
    std::vector<bool> firstInLevel;  // one entry for each open object or array
    bool afterKey = false;
};

}  // namespace json
