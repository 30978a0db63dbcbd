// A second reading of strict JSON, written apart from base/json_reader: a loop over a stack of
// open containers instead of recursive descent, its own UTF-8 decoder and its own escapes. The
// fuzz target holds the two against each other; both take the same limits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace json_reference {

// The value written out in one canonical form when `text` is one strict JSON value, with no
// member named twice in any object, at most `maxDepth` containers deep and at most `maxSize`
// bytes long; nothing otherwise. The form: null, true, false; a number as "#" and its literal;
// a string as '"' + its bytes with escapes resolved + '"'; [a,b]; {"name":value,...}.
std::optional<std::string> canonical(std::string_view text, std::size_t maxSize, int maxDepth);

}  // namespace json_reference
