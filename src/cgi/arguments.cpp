#include "cgi/arguments.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace {

constexpr std::size_t heldBeyondTwiceTheBody = 1024 * 1024;

[[noreturn]] void raiseMissingIndex(int index) {
    const std::string text = "Argument number " + std::to_string(index) + " doesn't exist.";
    throw CGIException(text.c_str());
}

// Makes each '+' of the bytes a space: a loop without a branch on any byte, which the compiler
// turns into one of many bytes a step (the byte loops are built for speed).
void spacesForPluses(char* bytes, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        bytes[i] = c == '+' ? ' ' : c;
    }
}

// What decodeInPlace left: the decoded bytes' number, and how many come before the first NUL.
struct Decoded {
    std::size_t size;
    std::size_t shown;
};

// Undoes the form encoding of the piece where it lies (see ArgumentList::decode): the result
// is never longer than the piece, so it is written over it from its start.
Decoded decodeInPlace(char* piece, std::size_t size) noexcept {
    char* out = piece;
    std::size_t shown = SIZE_MAX;
    std::size_t i = 0;
    while (i < size) {
        // Up to the next '%' only '+' changes, so that run is moved and changed in one go.
        const void* percent = std::memchr(piece + i, '%', size - i);
        const std::size_t runEnd =
            percent != nullptr ? static_cast<std::size_t>(static_cast<const char*>(percent) - piece)
                               : size;
        const std::size_t run = runEnd - i;
        if (out != piece + i) {
            std::memmove(out, piece + i, run);
        }
        spacesForPluses(out, run);
        out += run;
        i = runEnd;
        if (i == size) {
            break;
        }
        if (i + 2 >= size) {
            // Too short to be an escape: the '%' and the one character after it stay as they
            // are (so "%+" keeps its '+'), and nothing beyond the piece is read.
            std::memmove(out, piece + i, size - i);
            out += size - i;
            break;
        }
        const int byte =
            16 * ArgumentList::hexValue(piece[i + 1]) + ArgumentList::hexValue(piece[i + 2]);
        // The raw body holds no NUL (it ends at its first), so only an escape makes one.
        if ((byte & 0xFF) == 0 && shown == SIZE_MAX) {
            shown = static_cast<std::size_t>(out - piece);
        }
        *out++ = static_cast<char>(byte & 0xFF);
        i += 3;
    }
    const std::size_t decoded = static_cast<std::size_t>(out - piece);
    return {decoded, shown == SIZE_MAX ? decoded : shown};
}

// One chosen argument of joinInPlace: its texts, where its piece of the text starts, and the
// bytes of the kept body that its texts take ([low, high); empty when both are copies).
struct JoinedPiece {
    std::string_view name;
    std::string_view value;
    std::size_t out;
    std::size_t low;
    std::size_t high;
    bool nameInBody;
};

// Writes one piece at `base + piece.out`, given that no other piece still to be written reads
// the bytes it covers. Its own texts may lie under it: the order of the writes keeps each one
// read before it is covered. The name lies before its value, past its '=', in the body.
void writePiece(char* base, const JoinedPiece& piece, std::string_view between,
                std::string_view after) noexcept {
    char* const nameOut = base + piece.out;
    char* const valueOut = nameOut + piece.name.size() + between.size();
    if (!piece.nameInBody || valueOut >= piece.name.data() + piece.name.size()) {
        // The value goes where the name is not: it is moved first, then the name.
        std::memmove(valueOut, piece.value.data(), piece.value.size());
        std::memcpy(valueOut + piece.value.size(), after.data(), after.size());
        std::memmove(nameOut, piece.name.data(), piece.name.size());
        std::memcpy(nameOut + piece.name.size(), between.data(), between.size());
        return;
    }
    // The piece moves down, below its name: the name first; what follows it ends below the
    // name's end, and so before the value.
    std::memmove(nameOut, piece.name.data(), piece.name.size());
    std::memcpy(nameOut + piece.name.size(), between.data(), between.size());
    std::memmove(valueOut, piece.value.data(), piece.value.size());
    std::memcpy(valueOut + piece.value.size(), after.data(), after.size());
}

}  // namespace

std::string refusedFileDetail(const FormFile& file, std::string_view reason) {
    std::string detail = "file \"" + file.name + "\" in field \"" + file.field + "\": ";
    detail += reason;
    std::replace(detail.begin(), detail.end(), '\0', ' ');
    return detail;
}

void ArgumentList::parse(std::string_view body, const FormLimits& limits) {
    // Only the bytes up to the first NUL are read: the copy stops there.
    parseKept(std::string(body.substr(0, body.find('\0'))), limits);
}

void ArgumentList::parseKept(std::string body, const FormLimits& limits) {
    kept = std::move(body);
    // The raw body ends at its first NUL byte, as a C text would.
    const std::size_t nul = kept.find('\0');
    if (nul != std::string::npos) {
        kept.resize(nul);
    }
    // A last value without '&' is taken again at each raw '=' in it, so N of them would hold
    // N * N / 2 bytes: 30 KB of '=' would hold 450 MB. Twice the body leaves room for a last
    // value that ends in a few '=' (base64 padding); past that the form is too large.
    const std::size_t budget = heldBudget(kept.size());
    std::size_t held = 0;
    char* const data = kept.data();
    const std::size_t end = kept.size();
    std::size_t at = 0;
    while (at < end) {
        const void* equals = std::memchr(data + at, '=', end - at);
        if (equals == nullptr) {
            return;
        }
        const std::size_t nameEnd =
            static_cast<std::size_t>(static_cast<const char*>(equals) - data);
        const std::size_t valueStart = nameEnd + 1;
        const void* ampersand = std::memchr(data + valueStart, '&', end - valueStart);
        const std::size_t valueEnd =
            ampersand != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(ampersand) - data)
                : end;
        // Without an '&' the rest stays as it is on purpose: a raw '=' in the last value
        // starts one more argument on the next pass. Such a value is read again, so it is
        // decoded into a copy; every other piece is read once and decoded where it lies.
        const bool readAgain = ampersand == nullptr &&
                               std::memchr(data + valueStart, '=', end - valueStart) != nullptr;
        limits.checkFields(names.size() + 1);
        Text value{};
        std::size_t valueSize = 0;
        if (readAgain) {
            value = keep(decode(std::string_view(data + valueStart, end - valueStart)));
            valueSize = value.size;
        } else {
            const Decoded decoded = decodeInPlace(data + valueStart, valueEnd - valueStart);
            data[valueStart + decoded.size] = '\0';
            value = {data + valueStart, decoded.size, decoded.shown};
            valueSize = decoded.size;
        }
        const Decoded name = decodeInPlace(data + at, nameEnd - at);
        data[at + name.size] = '\0';
        held += name.size + valueSize;
        if (held > budget) {
            raiseFormTooLarge();
        }
        names.push_back({data + at, name.size, name.shown});
        values.push_back(value);
        // A last value with no raw '=' ends the body; its decoded bytes may hold one.
        at = ampersand != nullptr ? valueEnd + 1 : readAgain ? valueStart : end;
    }
}

std::size_t ArgumentList::heldBudget(std::size_t bodyBytes) noexcept {
    return heldBeyondTwiceTheBody + 2 * bodyBytes;
}

std::string ArgumentList::decode(std::string_view piece) {
    std::string result(piece);
    result.resize(decodeInPlace(result.data(), result.size()).size);
    return result;
}

int ArgumentList::hexValue(char c) noexcept {
    const int value = static_cast<signed char>(c);
    if (value < 'A') {
        return value - '0';
    }
    return (value & 223) - 55;
}

ArgumentList::Text ArgumentList::keep(std::string text) {
    const std::size_t nul = text.find('\0');
    const std::string& kept = copies.emplace_back(std::move(text));
    return {kept.c_str(), kept.size(), nul == std::string::npos ? kept.size() : nul};
}

void ArgumentList::append(std::string name, std::string value) {
    Text keptName = keep(std::move(name));
    Text keptValue = keep(std::move(value));
    names.push_back(keptName);
    values.push_back(keptValue);
}

int ArgumentList::count() const noexcept {
    return static_cast<int>(names.size());
}

const ArgumentList::Text& ArgumentList::textAt(const std::vector<Text>& texts, int index) const {
    if (static_cast<std::uint32_t>(index) >= texts.size()) {
        raiseMissingIndex(index);
    }
    return texts[static_cast<std::size_t>(index)];
}

const char* ArgumentList::nameAt(int index) const {
    return textAt(names, index).bytes;
}

const char* ArgumentList::valueAt(int index) const {
    return textAt(values, index).bytes;
}

std::string_view ArgumentList::nameTextAt(int index) const {
    const Text& text = textAt(names, index);
    return {text.bytes, text.shown};
}

std::string_view ArgumentList::valueTextAt(int index) const {
    const Text& text = textAt(values, index);
    return {text.bytes, text.shown};
}

bool ArgumentList::contains(const char* name) const noexcept {
    const std::string_view wanted(name);
    for (const Text& candidate : names) {
        if (candidate.whole() == wanted) {
            return true;
        }
    }
    return false;
}

const char* ArgumentList::value(const char* name) const {
    const std::string_view wanted(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].whole() == wanted) {
            return values[i].bytes;
        }
    }
    std::string text = "Argument named ";
    text += name;
    text += " doesn't exist.";
    throw CGIException(text.c_str());
}

// An empty last value lies on the kept body's closing NUL: that is in the body too.
bool ArgumentList::inKeptBody(const Text& text) const noexcept {
    const std::less<const char*> before;
    return !before(text.bytes, kept.data()) && !before(kept.data() + kept.size(), text.bytes);
}

std::optional<std::string> ArgumentList::joinInPlace(const std::vector<bool>& chosen,
                                                     std::string_view between,
                                                     std::string_view after, std::size_t room) {
    if (kept.empty() || chosen.size() != names.size()) {
        return std::nullopt;
    }
    std::vector<JoinedPiece> pieces;
    std::size_t total = 0;
    std::size_t lastHigh = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!chosen[i]) {
            continue;
        }
        JoinedPiece piece{{names[i].bytes, names[i].shown},
                          {values[i].bytes, values[i].shown},
                          total,
                          SIZE_MAX,
                          0,
                          inKeptBody(names[i])};
        for (const Text* text : {&names[i], &values[i]}) {
            if (inKeptBody(*text)) {
                const auto at = static_cast<std::size_t>(text->bytes - kept.data());
                piece.low = std::min(piece.low, at);
                piece.high = std::max(piece.high, at + text->shown);
            }
        }
        // The order below rests on the texts lying in list order, as the parser leaves them.
        if (piece.low != SIZE_MAX) {
            if (piece.low < lastHigh) {
                return std::nullopt;
            }
            lastHigh = piece.high;
        }
        total += piece.name.size() + between.size() + piece.value.size() + after.size();
        pieces.push_back(piece);
    }
    if (std::max(total, room) > kept.capacity()) {
        return std::nullopt;
    }
    // The arguments that stay must not lie where the text goes.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (chosen[i]) {
            continue;
        }
        for (Text* text : {&names[i], &values[i]}) {
            if (inKeptBody(*text)) {
                *text = keep(std::string(text->whole()));
            }
        }
    }
    // Where the texts of the pieces after each one begin (SIZE_MAX: none lies in the body).
    std::vector<std::size_t> lowAfter(pieces.size(), SIZE_MAX);
    for (std::size_t p = pieces.size(); p-- > 1;) {
        lowAfter[p - 1] = pieces[p].low != SIZE_MAX ? pieces[p].low : lowAfter[p];
    }
    if (total > kept.size()) {
        kept.resize(total);  // zeros past the body only: no text lies there
    }
    // Each piece goes to its place in the text. A piece that would cover the texts of a later
    // one waits until that one is written: a run of such pieces is written backwards, as
    // memmove writes a move up. Any other piece covers at most texts of earlier pieces that
    // are written already (a move down, written forwards), never those of a waiting one: that
    // one's place ends past the start of the texts after it, and so past its own.
    char* const base = kept.data();
    std::vector<std::size_t> waiting;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const std::size_t end = p + 1 < pieces.size() ? pieces[p + 1].out : total;
        if (end > lowAfter[p]) {
            waiting.push_back(p);
            continue;
        }
        writePiece(base, pieces[p], between, after);
        while (!waiting.empty()) {
            writePiece(base, pieces[waiting.back()], between, after);
            waiting.pop_back();
        }
    }
    kept.resize(total);
    std::string text = std::move(kept);
    kept = std::string();
    std::size_t stays = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!chosen[i]) {
            names[stays] = names[i];
            values[stays] = values[i];
            ++stays;
        }
    }
    names.resize(stays);
    values.resize(stays);
    return text;
}
