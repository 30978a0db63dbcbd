#include "mail/header_lines.hpp"

#include "base/text.hpp"
#include "mail/encoded_words.hpp"

namespace mail {

namespace {

// Appends `text` to `line`, whose current physical line holds `used` characters, with a CR LF
// before white space wherever the next word would take the line past HEADER_LINE_LIMIT and the
// line already holds a word (`hasWord`). Unfolding (taking the CR LFs out) gives back the text.
// White space at the text's end never takes a line of its own. False, with `line` then of no
// use, when a word would still take a line past HEADER_LINE_HARD_LIMIT.
bool appendFolded(std::string& line, std::size_t used, bool hasWord, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t wordStart = at;
        while (wordStart < text.size() && isBlank(text[wordStart])) {
            ++wordStart;
        }
        std::size_t end = wordStart;
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
        const std::size_t length = end - at;
        if (wordStart > at && end > wordStart && hasWord && used + length > HEADER_LINE_LIMIT) {
            line += "\r\n";
            used = 0;
        }
        line.append(text.substr(at, length));
        used += length;
        hasWord = hasWord || end > wordStart;
        if (used > HEADER_LINE_HARD_LIMIT) {
            return false;
        }
        at = end;
    }
    return true;
}

bool needsEncodedWords(std::string_view text, bool utf8) {
    return (utf8 && !isAscii(text)) || text.find("=?") != std::string_view::npos;
}

// What is left of a header line of `used` characters for a word that ends it.
std::size_t roomAfter(std::size_t used) {
    return used < HEADER_LINE_LIMIT ? HEADER_LINE_LIMIT - used : 0;
}

// The text as encoded-words, each after the first on a line of its own, the first no longer
// than `room`.
std::string foldedWords(std::string_view text, std::size_t room) {
    std::string folded;
    for (const std::string& word : encodedWords(text, room)) {
        folded += folded.empty() ? "" : "\r\n ";
        folded += word;
    }
    return folded;
}

// The name as a quoted-string's text: '\' and '"' as quoted-pairs (RFC 5322, section 3.2.4).
std::string quotedText(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 8);
    for (const char c : name) {
        if (c == '\\' || c == '"') {
            text += '\\';
        }
        text += c;
    }
    return text;
}

// How many characters the line's last physical line holds.
std::size_t lastLineLength(std::string_view line) {
    const std::size_t fold = line.rfind("\r\n");
    return fold == std::string_view::npos ? line.size() : line.size() - fold - 2;
}

}  // namespace

std::string headerText(std::string_view value) {
    std::string text(value);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

std::string subjectLine(std::string_view subject, bool utf8) {
    const std::string field = "Subject: ";
    const std::string shown = headerText(subject);
    std::string line = field;
    if (needsEncodedWords(shown, utf8) || !appendFolded(line, field.size(), false, shown)) {
        line = field + foldedWords(shown, roomAfter(field.size()));
    }
    return line + "\r\n";
}

std::string addressLine(std::string_view field, std::string_view address, std::string_view name,
                        bool utf8) {
    std::string line(field);
    if (name.empty()) {
        return line.append(address) + "\r\n";
    }
    const std::string shown = headerText(name);
    const std::string quoted = "\"" + quotedText(shown) + "\"";
    // Readers keep a fold inside a display name as white space of its own (GMime turns its
    // CR LF into spaces), so a quoted name is never folded: it may take its line past 78.
    if (needsEncodedWords(shown, utf8) || line.size() + quoted.size() > HEADER_LINE_HARD_LIMIT) {
        line += foldedWords(shown, roomAfter(field.size()));
    } else {
        line += quoted;
    }
    const std::string angleAddress = " <" + std::string(address) + ">";
    std::string whole = line;
    // An address too long for any line goes on all the same: the check let it through.
    if (!appendFolded(whole, lastLineLength(line), true, angleAddress)) {
        whole = line + angleAddress;
    }
    return whole + "\r\n";
}

std::string addressListLine(std::string_view field, const std::vector<std::string>& addresses) {
    std::string line(field);
    std::size_t used = line.size();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string_view address = addresses[i];
        if (i > 0) {
            line += ',';
            ++used;
            // The fold goes before the space, as the rule of the other lines has it.
            if (used + 1 + address.size() > HEADER_LINE_LIMIT) {
                line += "\r\n";
                used = 0;
            }
            line += ' ';
            ++used;
        }
        line.append(address);
        used += address.size();
    }
    return line + "\r\n";
}

}  // namespace mail
