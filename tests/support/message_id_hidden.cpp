/*
 * Finds Message-ID lines of the expected form and either replaces their values or returns the
 * first one. Both public functions rest on nextValue, which accepts a match only at the start of a
 * line that ends in CR LF and whose whole value fits the pattern.
 */
#include "support/message_id_hidden.hpp"

#include <regex>
#include <tuple>
#include <utility>

namespace {

const std::string lineStart = "Message-ID: ";

// The whole line after "Message-ID: ", its CR LF excluded.
const std::regex& messageIdValue() {
    // Static, so the expression is compiled once, at the first call.
    static const std::regex value(
        "<-?[0-9]+\\.[0-9]+\\.[0-9a-f]{16}@"
        "[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*>");
    return value;
}

// Where the value of the next well-formed Message-ID line at or after `from` begins, and its
// length; npos when there is none.
std::pair<std::size_t, std::size_t> nextValue(const std::string& text, std::size_t from) {
    for (std::size_t at = text.find(lineStart, from); at != std::string::npos;
         at = text.find(lineStart, at + 1)) {
        // The test at < 2 comes first because at - 2 would wrap around for a match at index 1.
        if (at != 0 && (at < 2 || text.compare(at - 2, 2, "\r\n") != 0)) {
            continue;
        }
        const std::size_t start = at + lineStart.size();
        const std::size_t end = text.find("\r\n", start);
        if (end != std::string::npos &&
            std::regex_match(text.begin() + static_cast<std::ptrdiff_t>(start),
                             text.begin() + static_cast<std::ptrdiff_t>(end), messageIdValue())) {
            return {start, end - start};
        }
    }
    return {std::string::npos, 0};
}

}  // namespace

std::string withMessageIdHidden(std::string text) {
    // Cuts the name off the front and the CR LF off the end, leaving "<message id>".
    const std::string hidden = hiddenMessageIdLine.substr(
        lineStart.size(), hiddenMessageIdLine.size() - lineStart.size() - 2);
    for (auto [start, length] = nextValue(text, 0); start != std::string::npos;
         std::tie(start, length) = nextValue(text, start + hidden.size())) {
        // The replacement may change the text's length, so the next search starts from the new
        // value's end, at its CR LF.
        text.replace(start, length, hidden);
    }
    return text;
}

std::string messageIdOf(const std::string& text) {
    const auto [start, length] = nextValue(text, 0);
    return start == std::string::npos ? "" : text.substr(start, length);
}
