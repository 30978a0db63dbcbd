/*
 * Parses one JSON text into a tree of Values and gives typed, read-only access to it. read() runs
 * a Reader whose whole() checks the size and then descends through readValue, which picks a branch
 * by the next byte and is called again by readArray and readObject for what they contain. All
 * steps share one cursor, `at`: a value's reader starts on its first byte and leaves the cursor
 * just past its last. A syntax or limit error throws a JSONException from wherever it is found, so
 * no half-built tree is returned.
 */
#include "base/json_reader.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/text.hpp"

JSONException::JSONException(const char* inner, Failure failure) noexcept : Exception(failure) {
    setPrefixedMessage("A JSON error happened: ", inner);
}

namespace json {

std::optional<bool> Value::boolean() const noexcept {
    return type == Kind::boolean ? std::optional<bool>(truth) : std::nullopt;
}

std::optional<double> Value::number() const noexcept {
    return type == Kind::number ? std::optional<double>(amount) : std::nullopt;
}

// `text` serves numbers and strings both, so the kind check is what keeps a string from passing as
// a number's literal. The pointer leads into this Value and is good only while the Value lives
// unchanged.
const std::string* Value::numberText() const noexcept {
    return type == Kind::number ? &text : nullptr;
}

const std::string* Value::string() const noexcept {
    return type == Kind::string ? &text : nullptr;
}

const std::vector<Value>* Value::array() const noexcept {
    return type == Kind::array ? &items : nullptr;
}

const std::vector<Member>* Value::object() const noexcept {
    return type == Kind::object ? &members : nullptr;
}

// A linear search. A member whose value is JSON null still gives a pointer, to a Value of kind
// null; only an absent name or a value that is no object gives a null pointer.
const Value* Value::member(std::string_view name) const noexcept {
    if (type != Kind::object) {
        return nullptr;
    }
    for (const Member& each : members) {
        if (each.name == name) {
            return &each.value;
        }
    }
    return nullptr;
}

// One pass over the text, by recursive descent; the depth limit bounds the recursion.
class Reader {
public:
    // Keeps a view of the text and a reference to the limits, so both must outlive the Reader. The
    // tree does not depend on them: its strings are copies.
    Reader(std::string_view text, const Limits& limits) : text(text), limits(limits) {}

    Value whole() {
        // Checked before any byte is read, so an oversized text costs no parsing.
        if (text.size() > limits.maxSize) {
            fail("The text is larger than allowed", 0);
        }
        skipSpace();
        Value value = readValue(0);
        skipSpace();
        // Catches what a complete value leaves behind: in "01" the number ends after the 0, and
        // the 1 is refused here at byte 1.
        if (at < text.size()) {
            fail("Bytes follow the value", at);
        }
        return value;
    }

private:
    [[noreturn]] static void fail(const char* what, std::size_t where) {
        // The temporary string lives until the exception is constructed, and the exception keeps
        // its own copy of the text.
        throw JSONException(
            (std::string(what) + " at byte " + std::to_string(where) + ".").c_str());
    }

    bool atEnd() const noexcept { return at >= text.size(); }
    // Gives '\0' at the end, which matches none of the bytes the grammar looks for, so callers can
    // compare without a bounds check. A real NUL byte looks the same; where the difference
    // matters, atEnd() tells.
    char peek() const noexcept { return atEnd() ? '\0' : text[at]; }

    void skipSpace() noexcept {
        while (!atEnd() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
    }

    void expectWord(std::string_view word) {
        // Near the end substr gives a shorter piece, which cannot equal the word, so "tru" fails
        // here without reading past the text.
        if (text.substr(at, word.size()) != word) {
            fail("An unknown word", at);
        }
        at += word.size();
    }

    // `depth` counts the arrays and objects already open around this value: 0 for the outermost
    // one.
    Value readValue(int depth) {
        Value value;
        switch (peek()) {
            case '{':
                readObject(value, depth + 1);
                break;
            case '[':
                readArray(value, depth + 1);
                break;
            case '"':
                value.type = Kind::string;
                value.text = readString();
                break;
            case 't':
                expectWord("true");
                value.type = Kind::boolean;
                value.truth = true;
                break;
            case 'f':
                expectWord("false");
                value.type = Kind::boolean;
                break;
            case 'n':
                // A new Value is already of kind null, so only the word needs checking.
                expectWord("null");
                break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    readNumber(value);
                } else {
                    fail(atEnd() ? "The text ends where a value was expected"
                                 : "A value was expected",
                         at);
                }
        }
        return value;
    }

    void enter(int depth) const {
        // With a maxDepth of 32, the 32nd nested bracket enters with depth 32 and passes; the 33rd
        // is refused before its contents are read, which bounds the stack used.
        if (depth > limits.maxDepth) {
            fail("Values are nested deeper than allowed", at);
        }
    }

    // Moves past the separator after an element: true at ',' (another follows), false at the
    // closing bracket.
    bool another(char closing) {
        skipSpace();
        if (peek() == ',') {
            ++at;
            skipSpace();
            return true;
        }
        if (peek() == closing) {
            ++at;
            return false;
        }
        fail(closing == ']' ? "A ',' or ']' was expected" : "A ',' or '}' was expected", at);
    }

    void readArray(Value& value, int depth) {
        enter(depth);
        value.type = Kind::array;
        ++at;
        skipSpace();
        // The empty array is handled only here, before the first element. After a comma the loop
        // goes straight to readValue, so "[1,]" fails at the ']'.
        if (peek() == ']') {
            ++at;
            return;
        }
        do {
            value.items.push_back(readValue(depth));
        } while (another(']'));
    }

    void readObject(Value& value, int depth) {
        enter(depth);
        value.type = Kind::object;
        // The offset of the '{', kept because duplicates are looked for only after the whole
        // object has been read.
        const std::size_t start = at;
        ++at;
        skipSpace();
        if (peek() == '}') {
            ++at;
            return;
        }
        do {
            // Also refuses a trailing comma: after the ',' in {"a":1,} the cursor stands on '}',
            // not on a quote.
            if (peek() != '"') {
                fail("A member name was expected", at);
            }
            std::string name = readString();
            skipSpace();
            if (peek() != ':') {
                fail("A ':' was expected", at);
            }
            ++at;
            skipSpace();
            value.members.push_back({std::move(name), readValue(depth)});
        } while (another('}'));
        refuseDuplicateNames(value.members, start);
    }

    // Sorted once per object rather than searched per member, so that a large object
    // costs n log n.
    static void refuseDuplicateNames(const std::vector<Member>& members, std::size_t start) {
        std::vector<std::string_view> names;
        names.reserve(members.size());
        for (const Member& each : members) {
            names.push_back(each.name);
        }
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
            fail("A member name is given twice in the object", start);
        }
    }

    // The four hex digits after "\u", at `at`.
    unsigned readHex4() {
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = atEnd() ? -1 : hexDigitValue(text[at]);
            if (digit < 0) {
                fail("A \\u escape needs four hex digits", at);
            }
            // Each digit shifts the earlier ones up by four bits: "0041" gives 0x41.
            unit = unit * 16 + static_cast<unsigned>(digit);
            ++at;
        }
        return unit;
    }

    // After "\u": one code point, from a pair of escapes when the first is a high surrogate.
    unsigned readEscapedPoint() {
        // The cursor is past the 'u', so two back is the backslash; surrogate errors point there.
        const std::size_t start = at - 2;
        const unsigned unit = readHex4();
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            fail("A low surrogate stands alone", start);
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
            return unit;
        }
        if (text.substr(at, 2) != "\\u") {
            fail("A high surrogate stands alone", start);
        }
        at += 2;
        const unsigned low = readHex4();
        if (low < 0xDC00 || low > 0xDFFF) {
            fail("A high surrogate stands alone", start);
        }
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    void readEscape(std::string& out) {
        ++at;
        const char c = peek();
        // Moves on even when the text ended after the backslash. The '\0' from peek() then reaches
        // the default case, which throws before the cursor is used again, and `at - 2` names the
        // backslash.
        ++at;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                appendUtf8(out, readEscapedPoint());
                return;
            default:
                fail("An unknown escape", at - 2);
        }
    }

    std::string readString() {
        // Skips the opening quote, which the caller must have seen at the cursor.
        ++at;
        std::string out;
        for (;;) {
            if (atEnd()) {
                fail("A string is not closed", at);
            }
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte == '"') {
                ++at;
                return out;
            }
            if (byte == '\\') {
                readEscape(out);
            } else if (byte < 0x20) {
                fail("A control byte stands in a string", at);
            } else if (byte < 0x80) {
                out += static_cast<char>(byte);
                ++at;
            } else {
                // Bytes from 0x80 up are taken as whole sequences, so a malformed one is refused
                // at its first byte.
                const std::size_t length = utf8SequenceLength(text.substr(at));
                if (length == 0) {
                    fail("A string is not valid UTF-8", at);
                }
                out.append(text.substr(at, length));
                at += length;
            }
        }
    }

    bool digitAt() const noexcept { return !atEnd() && text[at] >= '0' && text[at] <= '9'; }

    void skipDigits() noexcept {
        while (digitAt()) {
            ++at;
        }
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    void readNumber(Value& value) {
        const std::size_t start = at;
        if (peek() == '-') {
            ++at;
        }
        // A leading 0 stands alone as the integer part; digits after it are left for the caller,
        // which refuses them.
        if (peek() == '0') {
            ++at;
        } else if (digitAt()) {
            skipDigits();
        } else {
            fail("A number needs a digit", at);
        }
        if (peek() == '.') {
            ++at;
            if (!digitAt()) {
                fail("A number needs a digit after '.'", at);
            }
            skipDigits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-') {
                ++at;
            }
            if (!digitAt()) {
                fail("A number needs a digit in its exponent", at);
            }
            skipDigits();
        }
        const std::string_view literal = text.substr(start, at - start);
        // Converted only once the grammar has been checked, so a failure here is reported as a
        // matter of range, at the number's first byte.
        const std::optional<double> amount = decimalFraction(literal);
        if (!amount) {
            fail("A number is out of range", start);
        }
        value.amount = *amount;
        value.type = Kind::number;
        value.text = literal;
    }

    std::string_view text;
    const Limits& limits;
    std::size_t at = 0;
};

Value read(std::string_view text, const Limits& limits) {
    // The Reader lasts only for this call, so it may refer to a `limits` made from the default
    // argument.
    return Reader(text, limits).whole();
}

}  // namespace json
