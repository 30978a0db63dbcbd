// The header writer against a reading of its own: for any display names and subject, each
// physical line of To, From and Subject ends in CR LF, holds at most 998 bytes, and continues
// with white space; unfolded, To and From each hold exactly one mailbox, the address given,
// after a quoted-string or encoded-words that give back the name; the Subject gives back its
// text.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "mail/header_lines.hpp"
#include "support/encoded_word_reader.hpp"

namespace {

// The text with control bytes but the tab as spaces, as a header may carry it.
std::string shownAsTyped(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            c = ' ';
        }
    }
    return shown;
}

// Checks the physical lines and gives the line unfolded, without its final CR LF.
std::string unfoldedChecked(const std::string& line) {
    FUZZ_CHECK(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
    std::string unfolded;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = line.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        const std::string_view physical(line.data() + start, end - start);
        FUZZ_CHECK(physical.size() <= 998);
        FUZZ_CHECK(physical.find_first_of("\r\n") == std::string_view::npos);
        if (start > 0) {
            FUZZ_CHECK(!physical.empty() && (physical[0] == ' ' || physical[0] == '\t'));
        }
        unfolded.append(physical);
        start = end + 2;
    }
    return unfolded;
}

bool isEncodedWordText(std::string_view text) {
    return text.size() >= 2 && text.substr(0, 2) == "=?";
}

// The name that a quoted-string's text carries: quoted-pairs undone. A bare '"' would end it.
std::string nameInQuotes(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            FUZZ_CHECK(i + 1 < text.size());
            ++i;
        } else {
            FUZZ_CHECK(text[i] != '"');
        }
        name += text[i];
    }
    return name;
}

// Reads "Field: address" for an empty name, else "Field: " + a quoted-string or encoded-words
// + " <address>", nothing else: the quoted-string ends at the first '"' that is not quoted.
void checkAddressField(const std::string& line, std::string_view field, std::string_view address,
                       std::string_view name) {
    const std::string unfolded = unfoldedChecked(line);
    FUZZ_CHECK(unfolded.compare(0, field.size(), field) == 0);
    std::string_view rest(unfolded);
    rest.remove_prefix(field.size());
    if (name.empty()) {
        FUZZ_CHECK(rest == address);
        return;
    }
    // One mailbox: the address in angle brackets ends the field, and the name before it is
    // one quoted-string or encoded-words alone, so no text stands outside either.
    const std::string angleAddress = " <" + std::string(address) + ">";
    FUZZ_CHECK(rest.size() > angleAddress.size() &&
               rest.substr(rest.size() - angleAddress.size()) == angleAddress);
    const std::string_view phrase = rest.substr(0, rest.size() - angleAddress.size());
    if (isEncodedWordText(phrase)) {
        FUZZ_CHECK(phrase.find_first_of("(),\"\\<>") == std::string_view::npos);
        FUZZ_CHECK(decodedWords(std::string(phrase)) == shownAsTyped(name));
        return;
    }
    FUZZ_CHECK(phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"');
    const std::string_view quoted = phrase.substr(1, phrase.size() - 2);
    std::size_t end = 0;
    while (end < quoted.size() && quoted[end] != '"') {
        end += quoted[end] == '\\' ? 2 : 1;
    }
    FUZZ_CHECK(end == quoted.size());
    FUZZ_CHECK(nameInQuotes(quoted) == shownAsTyped(name));
    // Left quoted only when nothing in it could be taken for an encoded-word.
    FUZZ_CHECK(quoted.find("=?") == std::string_view::npos);
}

void checkSubject(const std::string& line, std::string_view subject) {
    const std::string unfolded = unfoldedChecked(line);
    FUZZ_CHECK(unfolded.compare(0, 9, "Subject: ") == 0);
    const std::string_view value = std::string_view(unfolded).substr(9);
    const std::string shown = shownAsTyped(subject);
    if (isEncodedWordText(value)) {
        FUZZ_CHECK(decodedWords(std::string(value)) == shown);
    } else {
        // Left as it is only when nothing in it could be taken for an encoded-word.
        FUZZ_CHECK(value == shown);
        FUZZ_CHECK(value.find("=?") == std::string_view::npos);
    }
}

}  // namespace

// The first byte says whether the mail declares UTF-8 and how long the address is; the rest
// is the name, a NUL, then the subject.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool utf8 = (data[0] & 1) != 0;
    const std::string address = std::string(1 + (data[0] >> 1), 'a') + "@example.org";
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = rest.find('\0');
    const std::string_view name = rest.substr(0, split);
    const std::string_view subject =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    checkAddressField(mail::addressLine("To: ", address, name, utf8), "To: ", address, name);
    checkAddressField(mail::addressLine("From: ", address, name, utf8), "From: ", address, name);
    checkSubject(mail::subjectLine(subject, utf8), subject);
    return 0;
}
