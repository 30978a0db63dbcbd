/*
 * Copies a finished mail's header fields in order into a new mail, rewriting the first Subject
 * field on the way and putting the caller's fields right behind it. A flag records whether a
 * Subject was met; without one, a new Subject and the fields close the header section. Envelope
 * and body pass through unchanged.
 */
#include "mail/tagged_message.hpp"

#include "base/text.hpp"

namespace mail {

namespace {

constexpr std::string_view SUBJECT = "Subject:";
constexpr std::size_t FOLD_WIDTH = 78;

bool isSubject(std::string_view field) noexcept {
    return field.size() >= SUBJECT.size() &&
           equalIgnoringCase(field.substr(0, SUBJECT.size()), SUBJECT);
}

// "Subject: PREFIX" and the field's text after a space, folded after the prefix when the
// first line would pass the width.
std::string prefixed(std::string_view field, std::string_view prefix) {
    const std::string_view rest = field.substr(SUBJECT.size());
    const std::string_view firstLine = rest.substr(0, rest.find("\r\n"));
    std::string_view text = firstLine;
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    std::string tagged = std::string(SUBJECT) + " " + std::string(prefix);
    if (!text.empty()) {
        // The 1 counts the joining space. With the prefix "[SPAM]" the line so far has 15
        // characters, so a text of 62 gives exactly 78 and stays, while 63 is folded.
        tagged += tagged.size() + 1 + text.size() > FOLD_WIDTH ? "\r\n " : " ";
        tagged += text;
    }
    // What follows the first line starts with its CR LF, so continuation lines and the field's end
    // are kept.
    return tagged + std::string(rest.substr(firstLine.size()));
}

}  // namespace

Message taggedMessage(const Message& message, std::string_view prefix,
                      const std::vector<std::string>& fields) {
    std::vector<std::string> headers;
    headers.reserve(message.headerFields().size() + fields.size() + 1);
    bool tagged = false;
    for (const std::string& field : message.headerFields()) {
        // Once one Subject is tagged, a further one is copied as it is, and the fields go in only
        // once.
        if (!tagged && isSubject(field)) {
            headers.push_back(prefixed(field, prefix));
            headers.insert(headers.end(), fields.begin(), fields.end());
            tagged = true;
        } else {
            headers.push_back(field);
        }
    }
    if (!tagged) {
        headers.push_back(std::string(SUBJECT) + " " + std::string(prefix) + "\r\n");
        headers.insert(headers.end(), fields.begin(), fields.end());
    }
    return Message(message.sender(), message.recipients(), std::move(headers), message.body());
}

}  // namespace mail
