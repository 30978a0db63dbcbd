// The session's mail transaction: the envelope, the message's lines with their dots doubled,
// and the end of data.
#include <algorithm>
#include <cstring>

#include "base/errors.hpp"
#include "mail/body_encoding.hpp"
#include "mail/smtp_session.hpp"

namespace {

// What ends the message data after its last CR LF (RFC 5321, section 4.1.1.4).
constexpr std::string_view endOfData = ".\r\n";

// The body goes in runs of about this many bytes, each with its dots doubled as it goes, so
// that a body is never held twice.
constexpr std::size_t bodyRun = 256 * 1024;

// Where the run from `start` ends: after the first line end at bodyRun or beyond, so that
// every run starts a line; or at the body's end.
std::size_t runEnd(std::string_view body, std::size_t start) {
    if (body.size() - start <= bodyRun) {
        return body.size();
    }
    const std::size_t lineEnd = body.find('\n', start + bodyRun);
    return lineEnd == std::string_view::npos ? body.size() : lineEnd + 1;
}

// What an error names while the body goes: its first line as the wire carries it, and more
// lines after it, as the body always has.
std::string bodyShownAs(std::string_view body) {
    const std::size_t lineEnd = std::min(body.find_first_of("\r\n"), body.size());
    std::string shown = body.starts_with('.') ? "." : "";
    shown += body.substr(0, std::min<std::size_t>(lineEnd, 101));
    shown += "\r\n.\r\n";
    return shown;
}

}  // namespace

void SMTP::send(const mail::Message& message) {
    const std::size_t size = message.size();
    if (sizeLimit != 0 && size > sizeLimit) {
        throw SMTPException("The message is too large for the mail server.", Failure::tooLarge);
    }
    std::string mailFrom = "MAIL FROM: <" + message.sender() + ">";
    if (sizeOffered) {
        mailFrom += " SIZE=" + std::to_string(size);
    }
    command(mailFrom + "\r\n", "250");
    for (const std::string& recipient : message.recipients()) {
        command("RCPT TO: <" + recipient + ">\r\n", "250");
    }
    command("DATA\r\n", "354");
    // From here until the end of data has gone, QUIT would be message text: a failure only
    // closes the connection, and the server discards what it has.
    insideData = true;
    sendData(message);
    insideData = false;
    expect("250");
}

// Each header field is a piece of its own, which an error names; no field starts with '.'.
// The body goes in runs, the first one gathered with the header section.
void SMTP::sendData(const mail::Message& message) {
    std::vector<std::string_view> pieces(message.headerFields().begin(),
                                         message.headerFields().end());
    pieces.emplace_back("\r\n");
    std::vector<std::string_view> shownAs = pieces;
    const std::string_view body = message.body();
    const std::string bodyName = bodyShownAs(body);
    std::string run;
    std::size_t start = 0;
    do {
        const std::size_t end = runEnd(body, start);
        const std::string_view lines = body.substr(start, end - start);
        // The body's lines end in CR LF already: a dot at a line's start is all that changes.
        if (!mail::hasLineStartingWithDot(lines)) {
            pieces.push_back(lines);  // no dot to double: the body's own bytes go
        } else {
            const mail::WireShape shape = mail::wireShapeOf(lines);
            run.resize(lines.size() + shape.growth);
            mail::writeWireLines(lines, run.data());
            pieces.emplace_back(run);
        }
        shownAs.emplace_back(bodyName);
        if (end == body.size()) {
            pieces.push_back(endOfData);
            shownAs.emplace_back(bodyName);
        }
        sendWhole(pieces, shownAs);
        pieces.clear();
        shownAs.clear();
        start = end;
    } while (start < body.size());
}

std::string SMTP::prepareForWire(std::string_view text) {
    const mail::WireShape shape = mail::wireShapeOf(text);
    std::string wire(text.size() + shape.growth, '\0');
    mail::writeWireLines(text, wire.data());
    wire += "\r\n.\r\n";
    return wire;
}
