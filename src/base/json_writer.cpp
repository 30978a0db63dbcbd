#include "base/json_writer.hpp"

#include "base/text.hpp"

namespace {

// The length of the valid UTF-8 sequence at the start of `text` (not empty), or 0 when it
// starts with none; `invalid` then gets the length of the maximal subpart that one U+FFFD
// stands for: the lead and those of its continuations that could still have made a valid
// sequence, as WHATWG's decoder reads them.
std::size_t validSequence(std::string_view text, std::size_t& invalid) {
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        return 1;
    }
    if (const std::size_t length = utf8SequenceLength(text); length != 0) {
        return length;
    }
    invalid = 1;
    if (lead < 0xC2 || lead > 0xF4) {
        return 0;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // A prefix is one of a valid sequence when continuations complete it: those added come
    // after the second byte, whose range alone depends on the lead, so any one fits.
    while (invalid < length && invalid < text.size()) {
        const std::string completed =
            std::string(text.substr(0, invalid + 1)) + std::string(length - invalid - 1, '\x80');
        if (utf8SequenceLength(completed) != length) {
            break;
        }
        ++invalid;
    }
    return 0;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

namespace json {

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t invalid = 0;
        const std::size_t valid = validSequence(text, invalid);
        if (valid != 0) {
            out.append(text.substr(0, valid));
            text.remove_prefix(valid);
        } else {
            out.append(REPLACEMENT);
            text.remove_prefix(invalid);
        }
    }
    return out;
}

std::size_t characterCount(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

std::size_t prefixBytes(std::string_view text, std::size_t characters) noexcept {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == characters) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

void appendString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    while (!text.empty()) {
        std::size_t invalid = 0;
        const std::size_t valid = validSequence(text, invalid);
        if (valid == 0) {
            out.append(REPLACEMENT);
            text.remove_prefix(invalid);
            continue;
        }
        const auto c = static_cast<unsigned char>(text.front());
        if (valid > 1) {
            out.append(text.substr(0, valid));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        text.remove_prefix(valid);
    }
    out += '"';
}

void Writer::beforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (!firstInLevel.empty()) {
        if (!firstInLevel.back()) {
            out += ',';
        }
        firstInLevel.back() = false;
    }
}

Writer& Writer::beginObject() {
    beforeValue();
    out += '{';
    firstInLevel.push_back(true);
    return *this;
}

Writer& Writer::endObject() {
    out += '}';
    firstInLevel.pop_back();
    return *this;
}

Writer& Writer::beginArray() {
    beforeValue();
    out += '[';
    firstInLevel.push_back(true);
    return *this;
}

Writer& Writer::endArray() {
    out += ']';
    firstInLevel.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name) {
    beforeValue();
    appendString(out, name);
    out += ':';
    afterKey = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    beforeValue();
    appendString(out, text);
    return *this;
}

Writer& Writer::number(std::int64_t value) {
    beforeValue();
    out += std::to_string(value);
    return *this;
}

Writer& Writer::null() {
    beforeValue();
    out += "null";
    return *this;
}

}  // namespace json
