/*
 * Writes a finished mail out as bytes to store and reads such bytes back, accepting only input
 * that would serialize to the same bytes again. Reading works on one view that shrinks from the
 * front: the form line, the envelope, the size and the header fields are taken in that order, and
 * what remains is the body. The steps therefore can't be reordered. The size written is the one
 * size() computes, so it has to count exactly the bytes that follow the envelope's empty line. A
 * fault found while reading ends in one exception whose log detail tells the cases apart.
 */
#include "mail/message.hpp"

#include <charconv>

#include "base/errors.hpp"

namespace mail {

namespace {

// The first line of the stored form: it names the form, so that another can follow it.
constexpr std::string_view formLine = "formletter message 1\r\n";
constexpr std::string_view senderPrefix = "From <";
constexpr std::string_view recipientPrefix = "To <";
constexpr std::string_view sizePrefix = "Size ";
constexpr std::string_view messageIdName = "Message-ID: ";

[[noreturn]] void raiseInvalid(const char* fault) {
    SMTPException error("The stored message is not valid.", Failure::internal);
    const std::string detail = std::string("stored message: ") + fault;
    error.setLogDetail(detail.c_str());
    throw error;
}

// Takes the next line from `bytes`, without its CR LF; raises when there is no CR LF, or when a
// CR or LF stands in the line.
std::string_view takeLine(std::string_view& bytes, const char* what) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) {
        raiseInvalid(what);
    }
    const std::string_view line = bytes.substr(0, end);
    // The search above stops at the first CR LF pair, so a stray byte before it is still in the
    // line: "a\r\r\n" gives "a\r", which is refused here.
    if (line.find_first_of("\r\n") != std::string_view::npos) {
        raiseInvalid("a CR or LF that is not part of a CR LF");
    }
    bytes.remove_prefix(end + 2);
    return line;
}

// An empty address passes, which lets the null reverse-path through as "From <>".
bool isEnvelopeAddress(std::string_view address) noexcept {
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 127 || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

// "<address>" after `prefix` at the start of `line`, the address returned.
bool envelopeLine(std::string_view line, std::string_view prefix, std::string& address) {
    // False means a line of another kind, which the caller may try as something else; a bad
    // address inside the right prefix raises instead. The prefix ends in '<', so a line that also
    // ends in '>' is longer than it and the subtraction below can't wrap: "From <>" gives 7 - 6 -
    // 1 = 0.
    if (!line.starts_with(prefix) || !line.ends_with('>')) {
        return false;
    }
    const std::string_view inside = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (!isEnvelopeAddress(inside)) {
        raiseInvalid("an envelope address that no check passed");
    }
    address = inside;
    return true;
}

bool isFieldNameByte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The header fields of `content`, up to the empty line after them, which is taken too.
std::vector<std::string> takeHeaderFields(std::string_view& content) {
    std::vector<std::string> fields;
    for (;;) {
        const std::string_view line = takeLine(content, "a header section without its end");
        if (line.empty()) {
            return fields;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.empty()) {
                raiseInvalid("a folded line before any header field");
            }
            // A folded line joins the field before it with its CR LF and leading white space kept,
            // so the field's bytes stay as stored.
            fields.back().append(line).append("\r\n");
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            raiseInvalid("a header line without a field name");
        }
        for (const char c : line.substr(0, colon)) {
            if (!isFieldNameByte(c)) {
                raiseInvalid("a header field name of other bytes than letters, digits and '-'");
            }
        }
        fields.emplace_back(line).append("\r\n");
    }
}

// The body: lines each ended by CR LF, and no other CR or LF.
void checkBody(std::string_view body) {
    // Refuses an empty body too, which the loop below would let pass. After this check the loop
    // can only fail on a stray CR or LF.
    if (!body.ends_with("\r\n")) {
        raiseInvalid("a body whose last line has no CR LF");
    }
    while (!body.empty()) {
        takeLine(body, "a body whose last line has no CR LF");
    }
}

}  // namespace

std::string_view Message::messageId() const noexcept {
    for (const std::string& field : fields) {
        if (field.starts_with(messageIdName)) {
            std::string_view value(field);
            value.remove_prefix(messageIdName.size());
            // Drops the field's closing CR LF. The view returned points into the field, so it
            // lasts no longer than the message.
            value.remove_suffix(2);
            return value;
        }
    }
    return {};
}

std::size_t Message::size() const noexcept {
    // The 2 is the CR LF of the empty line between header fields and body.
    std::size_t total = 2 + bodyLines.size();
    for (const std::string& field : fields) {
        total += field.size();
    }
    return total;
}

std::string Message::content() const {
    std::string text;
    text.reserve(size());
    for (const std::string& field : fields) {
        text += field;
    }
    text += "\r\n";
    text += bodyLines;
    return text;
}

std::string serialize(const Message& message) {
    std::string bytes(formLine);
    bytes.append(senderPrefix).append(message.sender()).append(">\r\n");
    for (const std::string& recipient : message.recipients()) {
        bytes.append(recipientPrefix).append(recipient).append(">\r\n");
    }
    bytes.append(sizePrefix).append(std::to_string(message.size())).append("\r\n\r\n");
    bytes.reserve(bytes.size() + message.size());
    for (const std::string& field : message.headerFields()) {
        bytes += field;
    }
    bytes += "\r\n";
    bytes += message.body();
    return bytes;
}

Message parseSerialized(std::string_view bytes) {
    if (!bytes.starts_with(formLine)) {
        raiseInvalid("not the stored form of a message");
    }
    bytes.remove_prefix(formLine.size());
    std::string sender;
    if (!envelopeLine(takeLine(bytes, "no sender"), senderPrefix, sender)) {
        raiseInvalid("no sender");
    }
    std::vector<std::string> recipients;
    std::string_view line = takeLine(bytes, "no size");
    // Ends at the first line that is no recipient, which stays in `line` to be read as the size.
    // The moved-from string is assigned anew before it is used again.
    for (std::string recipient; envelopeLine(line, recipientPrefix, recipient);) {
        recipients.push_back(std::move(recipient));
        line = takeLine(bytes, "no size");
    }
    if (!line.starts_with(sizePrefix)) {
        raiseInvalid("no size");
    }
    const std::string_view sizeText = line.substr(sizePrefix.size());
    std::size_t size = 0;
    const auto [end, fault] =
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    // Converting back refuses spellings that would not serialize to the same bytes: "007" parses
    // as 7, but 7 is written "7". An empty or overflowing number sets `fault`.
    if (fault != std::errc() || end != sizeText.data() + sizeText.size() ||
        std::to_string(size) != sizeText) {
        raiseInvalid("a size that is no decimal number");
    }
    if (!takeLine(bytes, "no empty line after the envelope").empty()) {
        raiseInvalid("no empty line after the envelope");
    }
    // Only the content is left in `bytes` here, so a truncated or extended one is caught before
    // its fields are parsed.
    if (bytes.size() != size) {
        raiseInvalid("a size that is not the content's");
    }
    std::vector<std::string> fields = takeHeaderFields(bytes);
    // The check consumes its own copy of the view, so `bytes` still spans the whole body for the
    // message made next.
    checkBody(bytes);
    return Message(std::move(sender), std::move(recipients), std::move(fields), std::string(bytes));
}

}  // namespace mail
