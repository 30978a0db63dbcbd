// The form: arbitrary bytes as a raw body, as a request on standard input, and as the fields of
// a form that is encoded and read back. The split and the decoding are held against a literal
// reading of their rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "cgi/text_stream.hpp"
#include "check.hpp"
#include "fields.hpp"

namespace {

using Arguments = std::vector<std::pair<std::string, std::string>>;

int digitValue(char c) {
    const int value = static_cast<signed char>(c);
    return value < 'A' ? value - '0' : (value & 223) - 55;
}

std::string referenceDecode(std::string_view piece) {
    std::string result;
    std::size_t i = 0;
    while (i < piece.size()) {
        if (piece[i] == '+') {
            result += ' ';
            i += 1;
        } else if (piece[i] == '%' && piece.size() - i < 3) {
            // Too short to be an escape: the rest of the piece stays as it is.
            result += piece.substr(i);
            break;
        } else if (piece[i] == '%') {
            const int byte = 16 * digitValue(piece[i + 1]) + digitValue(piece[i + 2]);
            result += static_cast<char>(((byte % 256) + 256) % 256);
            i += 3;
        } else {
            result += piece[i];
            i += 1;
        }
    }
    return result;
}

// The split as its rules read, one pass at a time.
Arguments referenceSplit(std::string_view body) {
    body = body.substr(0, body.find('\0'));
    Arguments arguments;
    std::string_view rest = body;
    while (!rest.empty()) {
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) {
            break;
        }
        const std::string_view name = rest.substr(0, equals);
        rest = rest.substr(equals + 1);
        std::string_view value = rest;
        const std::size_t ampersand = rest.find('&');
        if (ampersand != std::string_view::npos) {
            value = rest.substr(0, ampersand);
            rest = rest.substr(ampersand + 1);
        }
        arguments.emplace_back(referenceDecode(name), referenceDecode(value));
    }
    return arguments;
}

// Texts are handed out as C texts: they read as ending at their first NUL.
std::string asRead(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

bool raisesCGIError(const ArgumentList& list, int index, bool name) {
    try {
        name ? list.nameAt(index) : list.valueAt(index);
    } catch (const CGIException&) {
        return true;
    }
    return false;
}

void checkHolds(const ArgumentList& list, const Arguments& expected, bool checkRange) {
    FUZZ_CHECK(list.count() == static_cast<int>(expected.size()));
    for (int i = 0; i < list.count(); ++i) {
        const auto& [name, value] = expected[static_cast<std::size_t>(i)];
        FUZZ_CHECK(list.nameAt(i) == asRead(name));
        FUZZ_CHECK(list.valueAt(i) == asRead(value));
    }
    for (const int outside : {list.count(), -1, INT32_MIN}) {
        if (checkRange) {
            FUZZ_CHECK(raisesCGIError(list, outside, true));
            FUZZ_CHECK(raisesCGIError(list, outside, false));
        }
    }
    // A lookup compares whole names, so a name that holds a NUL cannot be asked for.
    if (!expected.empty() && expected.front().first.find('\0') == std::string::npos) {
        const std::string& first = expected.front().first;
        FUZZ_CHECK(list.contains(first.c_str()));
        FUZZ_CHECK(list.value(first.c_str()) == asRead(expected.front().second));
    }
}

// What a text-mode standard input delivers of raw bytes, read the way the form reads it.
std::string bodyOnInput(std::string_view raw, std::size_t length) {
    raw = raw.substr(0, length);
    std::string body;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == 26 || raw[i] == '\n' ||
            (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) {
            break;
        }
        body += raw[i];
    }
    return body;
}

// Whether standard input runs out before the announced length without a line end or a byte 26
// to stop the body first: the form then refuses what came as incomplete.
bool endsShort(std::string_view raw, std::size_t length) {
    if (raw.size() >= length) {
        return false;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == 26 || raw[i] == '\n' ||
            (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) {
            return false;
        }
    }
    return true;
}

bool raisesIncomplete(std::size_t length, std::string_view raw) {
    TextInput stream(raw);
    try {
        const CGI form(std::to_string(length).c_str(), stream);
    } catch (const CGIException& error) {
        return std::string_view(error.getMessage()) ==
               "A CGI error happened: The form arrived incomplete.";
    }
    return false;
}

// Unreserved bytes stay, a space is '+', everything else is '%' and two hexadecimal digits.
std::string encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 15];
        }
    }
    return encoded;
}

// Whether the parse must refuse these arguments of a body of that size: too many, or more
// bytes than its budget.
bool isTooLarge(const Arguments& arguments, std::size_t bodyBytes, const FormLimits& limits) {
    std::size_t held = 0;
    for (const auto& [name, value] : arguments) {
        held += name.size() + value.size();
    }
    return arguments.size() > limits.maxFields || held > ArgumentList::heldBudget(bodyBytes);
}

// The chosen fields of a body kept with room to spare, joined where the body lay, give what
// copies of their texts give, and the others stay as they were, apart from the text.
void checkJoin(std::string_view bytes, const Arguments& reference) {
    std::string kept;
    kept.reserve(2 * bytes.size() + 64);
    kept = bytes;
    ArgumentList list;
    list.parseKept(std::move(kept));
    std::vector<bool> chosen;
    std::string expected;
    Arguments staying;
    for (const auto& [name, value] : reference) {
        const std::string shownName = asRead(name);
        chosen.push_back(shownName.empty() || shownName[0] % 2 == 0);
        if (chosen.back()) {
            expected += shownName + ": " + asRead(value) + "\n\n";
        } else {
            staying.emplace_back(name, value);
        }
    }
    std::optional<std::string> joined = list.joinInPlace(chosen, ": ", "\n\n", 0);
    if (!joined) {
        checkHolds(list, reference, false);
        return;
    }
    FUZZ_CHECK(*joined == expected);
    std::string text = *std::move(joined);
    text.assign(text.capacity(), 'z');
    checkHolds(list, staying, false);
}

// Parses with the default limits: either the list holds what the reference holds, or the
// reference is past a limit and the parse raised "The form is too large.".
void checkParse(std::string_view bytes, bool checkRange) {
    const Arguments reference = referenceSplit(bytes);
    const FormLimits limits;
    ArgumentList list;
    try {
        list.parse(bytes, limits);
    } catch (const CGIException& error) {
        FUZZ_CHECK(error.failure() == Failure::tooLarge);
        FUZZ_CHECK(isTooLarge(reference, bytes.substr(0, bytes.find('\0')).size(), limits));
        return;
    }
    FUZZ_CHECK(!isTooLarge(reference, bytes.substr(0, bytes.find('\0')).size(), limits));
    checkHolds(list, reference, checkRange);
    checkJoin(bytes, reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Raising is slow enough to dominate a run, so the range errors are tried on a sample.
    const bool checkRange = size % 16 == 0;
    checkParse(bytes, checkRange);

    if (!bytes.empty()) {
        // The first byte is the CONTENT_LENGTH; the rest arrives on standard input.
        const std::size_t length = static_cast<unsigned char>(bytes[0]);
        const std::string_view input = bytes.substr(1);
        if (endsShort(input, length)) {
            FUZZ_CHECK(raisesIncomplete(length, input));
        } else {
            TextInput stream(input);
            const CGI form(std::to_string(length).c_str(), stream);
            checkHolds(form, referenceSplit(bodyOnInput(input, length)), checkRange);
        }
    }

    const Arguments fields = fieldsOf(bytes);
    std::string body;
    for (const auto& [name, value] : fields) {
        body += (body.empty() ? "" : "&") + encode(name) + "=" + encode(value);
    }
    // Up to 2,048 fields: more than the default limit, which is not what this part checks.
    ArgumentList encoded;
    encoded.parse(body, FormLimits{UINT64_MAX, UINT64_MAX});
    checkHolds(encoded, fields, checkRange);
    return 0;
}
