// The strict JSON reader: arbitrary bytes, read with small limits so that deep and large inputs
// are reached too. The reader and a second, independent reading (tests/support/json_reference)
// must take and refuse the same inputs and, where they take one, read the same values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "check.hpp"
#include "support/json_reference.hpp"

namespace {

constexpr std::size_t maxSize = 2048;
constexpr int maxDepth = 8;

std::string canonical(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::null:
            return "null";
        case json::Kind::boolean:
            return *value.boolean() ? "true" : "false";
        case json::Kind::number:
            return "#" + *value.numberText();
        case json::Kind::string:
            return '"' + *value.string() + '"';
        case json::Kind::array: {
            std::string out = "[";
            for (const json::Value& item : *value.array()) {
                out += (out.size() > 1 ? "," : "") + canonical(item);
            }
            return out + "]";
        }
        case json::Kind::object: {
            std::string out = "{";
            for (const json::Member& member : *value.object()) {
                out +=
                    (out.size() > 1 ? ",\"" : "\"") + member.name + "\":" + canonical(member.value);
            }
            return out + "}";
        }
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> read;
    try {
        read = canonical(json::read(text, {.maxSize = maxSize, .maxDepth = maxDepth}));
    } catch (const JSONException& error) {
        FUZZ_CHECK(error.getMessage() != nullptr);
    }
    const std::optional<std::string> reference = json_reference::canonical(text, maxSize, maxDepth);
    FUZZ_CHECK(read.has_value() == reference.has_value());
    FUZZ_CHECK(!read || *read == *reference);
    return 0;
}
