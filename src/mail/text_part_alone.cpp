/*
 * Finds the multipart boundary in the header fields, then cuts the body before the second
 * delimiter and closes it there. Each check that fails returns the mail unchanged, so a cut is
 * made only when the body starts with a delimiter and another part follows.
 */
#include "mail/text_part_alone.hpp"

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace mail {

namespace {

constexpr std::string_view CONTENT_TYPE = "Content-Type:";

// The boundary of a multipart Content-Type field; empty for any other field.
std::string_view boundaryOf(std::string_view field) {
    if (field.size() < CONTENT_TYPE.size() ||
        !equalIgnoringCase(field.substr(0, CONTENT_TYPE.size()), CONTENT_TYPE)) {
        return {};
    }
    std::string_view value = field.substr(CONTENT_TYPE.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    constexpr std::string_view multipart = "multipart/";
    if (value.size() < multipart.size() ||
        !equalIgnoringCase(value.substr(0, multipart.size()), multipart)) {
        return {};
    }
    const std::size_t at = value.find("boundary=");
    if (at == std::string_view::npos) {
        return {};
    }
    // 9 is the length of "boundary=". A quoted value runs to the next quote, a bare one to a
    // semicolon, blank or line end, and either to the field's end if none comes.
    value.remove_prefix(at + 9);
    if (value.starts_with('"')) {
        value.remove_prefix(1);
        return value.substr(0, value.find('"'));
    }
    return value.substr(0, value.find_first_of("; \t\r\n"));
}

}  // namespace

Message textPartAlone(const Message& message) {
    std::string_view boundary;
    for (const std::string& field : message.headerFields()) {
        if (boundary = boundaryOf(field); !boundary.empty()) {
            break;
        }
    }
    if (boundary.empty()) {
        return message;
    }
    const std::string delimiter = "\r\n--" + std::string(boundary);
    const std::string_view body = message.body();
    // At the body's very start no CR LF precedes the delimiter, so the first two characters are
    // left off.
    const std::size_t first = body.find(delimiter.substr(2));
    if (first != 0) {
        return message;
    }
    // The search starts right after the first delimiter's text, so the CR LF ending that line can
    // already begin the next one: for the boundary "b1" it starts at 4. A "--" behind the match
    // marks the last delimiter, so there is nothing to cut.
    const std::size_t second = body.find(delimiter, delimiter.size() - 2);
    if (second == std::string_view::npos || body.substr(second + delimiter.size(), 2) == "--") {
        return message;
    }
    std::string shortened(body.substr(0, second));
    shortened += delimiter + "--\r\n";
    return Message(message.sender(), message.recipients(), message.headerFields(),
                   std::move(shortened));
}

}  // namespace mail
