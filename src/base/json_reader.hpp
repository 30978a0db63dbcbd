// A strict reader of JSON (RFC 8259), for answers that a program reads and trusts: a CAPTCHA
// provider's verdict, a proof-of-work payload. It takes exactly one value, with white space
// (space, tab, LF, CR) around it and nothing else: no byte order mark, no comments, no
// trailing commas, no single quotes, no NaN or Infinity, no leading '+' or zeros. Every string
// must be well-formed UTF-8 (base/text.hpp), raw control bytes are refused, and a \u escape of
// a surrogate must be a high one followed by a low one. An object that names one member twice
// is refused: readers disagree about which copy counts, and {"success":false,"success":true}
// must not mean one thing here and another elsewhere. A number that a double cannot hold (its
// magnitude too large, or too small to be anything but zero) is refused too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

// An error of the JSON reader: "A JSON error happened: " + what is wrong and the byte offset
// where it was found, for example "A duplicate member name at byte 17.". The text never
// quotes the input. Reading JSON is never the request's own failure: whoever reads catches
// this and raises its own error, the reason kept for the log.
class JSONException : public Exception {
public:
    explicit JSONException(const char* inner, Failure failure = Failure::internal) noexcept;
};

namespace json {

enum class Kind { null, boolean, number, string, array, object };

struct Member;

// One value of the tree. The typed getters never raise: each gives nothing (nullopt or null)
// when the value is of another kind.
class Value {
public:
    Value() = default;
    Kind kind() const noexcept { return type; }
    bool isNull() const noexcept { return type == Kind::null; }

    std::optional<bool> boolean() const noexcept;
    std::optional<double> number() const noexcept;
    // The number as it was written, for example "0.50" or "-1e3"; null for other kinds.
    const std::string* numberText() const noexcept;
    // The string with its escapes resolved: UTF-8, which may hold a NUL from \u0000.
    const std::string* string() const noexcept;
    const std::vector<Value>* array() const noexcept;
    // The members in the order written; their names are all different.
    const std::vector<Member>* object() const noexcept;
    // The member of this name (compared byte for byte), or null when there is none or this
    // is not an object.
    const Value* member(std::string_view name) const noexcept;

private:
    friend class Reader;
    Kind type = Kind::null;
    bool truth = false;
    double amount = 0;
    std::string text;  // a string's content, or a number's literal
    std::vector<Value> items;
    std::vector<Member> members;
};

struct Member {
    std::string name;
    Value value;
};

struct Limits {
    std::size_t maxSize = 64 * 1024;  // bytes of text, white space included
    int maxDepth = 32;                // arrays and objects inside each other
};

// Reads `text` as one JSON value. Raises JSONException when it is not one as described at
// the top of this file, or when it is larger or nested deeper than `limits` allow; and
// std::bad_alloc when memory runs out.
Value read(std::string_view text, const Limits& limits = {});

}  // namespace json
