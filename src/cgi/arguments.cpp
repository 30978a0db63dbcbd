#include "cgi/arguments.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace {

constexpr std::size_t heldBeyondTwiceTheBody = 1024 * 1024;

[[noreturn]] void raiseMissingIndex(int index) {
    const std::string text = "Argument number " + std::to_string(index) + " doesn't exist.";
    throw CGIException(text.c_str());
}

// Copies size bytes to out with each '+' made a space: a loop without a branch on any byte,
// which the compiler turns into one of many bytes a step (the byte loops are built for speed).
char* copyWithSpaces(const char* from, std::size_t size, char* out) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = from[i];
        out[i] = c == '+' ? ' ' : c;
    }
    return out + size;
}

}  // namespace

std::string refusedFileDetail(const FormFile& file, std::string_view reason) {
    std::string detail = "file \"" + file.name + "\" in field \"" + file.field + "\": ";
    detail += reason;
    std::replace(detail.begin(), detail.end(), '\0', ' ');
    return detail;
}

void ArgumentList::parse(std::string_view body, const FormLimits& limits) {
    // The raw body ends at its first NUL byte, as a C text would.
    body = body.substr(0, body.find('\0'));
    // A last value without '&' is taken again at each raw '=' in it, so N of them would hold
    // N * N / 2 bytes: 30 KB of '=' would hold 450 MB. Twice the body leaves room for a last
    // value that ends in a few '=' (base64 padding); past that the form is too large.
    const std::size_t budget = heldBudget(body.size());
    std::size_t held = 0;
    std::string_view rest = body;
    while (!rest.empty()) {
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) {
            return;
        }
        const std::string_view rawName = rest.substr(0, equals);
        rest.remove_prefix(equals + 1);
        const std::size_t ampersand = rest.find('&');
        std::string_view rawValue = rest;
        if (ampersand != std::string_view::npos) {
            rawValue = rest.substr(0, ampersand);
            rest.remove_prefix(ampersand + 1);
        }
        // Without an '&' the rest stays as it is on purpose: a raw '=' in the last value
        // starts one more argument on the next pass.
        limits.checkFields(names.size() + 1);
        std::string name = decode(rawName);
        std::string value = decode(rawValue);
        held += name.size() + value.size();
        if (held > budget) {
            raiseFormTooLarge();
        }
        names.push_back(std::move(name));
        values.push_back(std::move(value));
    }
}

std::size_t ArgumentList::heldBudget(std::size_t bodyBytes) noexcept {
    return heldBeyondTwiceTheBody + 2 * bodyBytes;
}

std::string ArgumentList::decode(std::string_view piece) {
    // The result is never longer than the piece, so it is written into one allocation of the
    // piece's size and cut to size at the end: no byte is appended on its own.
    std::string result(piece.size(), '\0');
    char* out = result.data();
    std::size_t i = 0;
    while (i < piece.size()) {
        // Up to the next '%' only '+' changes, so that run is copied in one go.
        const void* percent = std::memchr(piece.data() + i, '%', piece.size() - i);
        const std::size_t runEnd =
            percent != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(percent) - piece.data())
                : piece.size();
        out = copyWithSpaces(piece.data() + i, runEnd - i, out);
        i = runEnd;
        if (i == piece.size()) {
            break;
        }
        if (i + 2 >= piece.size()) {
            // Too short to be an escape: the '%' and the one character after it stay as they
            // are (so "%+" keeps its '+'), and nothing beyond the piece is read.
            out = std::copy(piece.begin() + static_cast<std::ptrdiff_t>(i), piece.end(), out);
            break;
        }
        const int byte = 16 * hexValue(piece[i + 1]) + hexValue(piece[i + 2]);
        *out++ = static_cast<char>(byte & 0xFF);
        i += 3;
    }
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
}

int ArgumentList::hexValue(char c) noexcept {
    const int value = static_cast<signed char>(c);
    if (value < 'A') {
        return value - '0';
    }
    return (value & 223) - 55;
}

void ArgumentList::append(std::string name, std::string value) {
    names.push_back(std::move(name));
    values.push_back(std::move(value));
}

int ArgumentList::count() const noexcept {
    return static_cast<int>(names.size());
}

const char* ArgumentList::nameAt(int index) const {
    if (static_cast<std::uint32_t>(index) >= names.size()) {
        raiseMissingIndex(index);
    }
    return names[static_cast<std::size_t>(index)].c_str();
}

const char* ArgumentList::valueAt(int index) const {
    if (static_cast<std::uint32_t>(index) >= values.size()) {
        raiseMissingIndex(index);
    }
    return values[static_cast<std::size_t>(index)].c_str();
}

bool ArgumentList::contains(const char* name) const noexcept {
    const std::string_view wanted(name);
    for (const std::string& candidate : names) {
        if (candidate == wanted) {
            return true;
        }
    }
    return false;
}

const char* ArgumentList::value(const char* name) const {
    const std::string_view wanted(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) {
            return values[i].c_str();
        }
    }
    std::string text = "Argument named ";
    text += name;
    text += " doesn't exist.";
    throw CGIException(text.c_str());
}
