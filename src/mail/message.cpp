// The message operations of the session: the values it keeps and the one transaction.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/base64.hpp"
#include "base/local_time.hpp"
#include "base/text.hpp"
#include "mail/address_check.hpp"
#include "mail/attachment.hpp"
#include "mail/body_encoding.hpp"
#include "mail/body_wrap.hpp"
#include "mail/encoded_words.hpp"
#include "mail/header_lines.hpp"
#include "mail/message_id.hpp"
#include "mail/smtp_session.hpp"

namespace {

const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// What ends the message data (RFC 5321, section 4.1.1.4), after the body's last line.
constexpr std::string_view endOfData = "\r\n.\r\n";

constexpr std::string_view utf8TextType =
    "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n";

// The body's text as it goes: its declaration (empty: none) and the text itself, which is
// the body unless a line of it would pass the wire's limit.
struct TextPart {
    std::string declaration;
    std::string recoded;  // the body in another form, when `isRecoded`
    bool isRecoded = false;
};

// A line that would pass 998 bytes goes in quoted-printable, which receivers undo, when the
// body has a character set to name; a body that has none (a page in another character set)
// is broken into lines that fit, the one change to its bytes. Every other body goes as it is.
TextPart textPartOf(const std::string& body, bool utf8, bool overlong) {
    TextPart part;
    if (!overlong) {
        part.declaration = utf8 ? utf8TextType : "";
        return part;
    }
    part.isRecoded = true;
    const bool ascii = mail::isAscii(body);
    if (ascii || mail::isUtf8(body)) {
        part.declaration = ascii ? "Content-Type: text/plain; charset=us-ascii\r\n"
                                 : "Content-Type: text/plain; charset=UTF-8\r\n";
        part.declaration += "Content-Transfer-Encoding: quoted-printable\r\n";
        part.recoded = mail::quotedPrintable(body);
    } else {
        part.recoded = mail::brokenIntoWireLines(body);
    }
    return part;
}

}  // namespace

void SMTP::setTo(const char* address) {
    to = mail::envelopeAddress(address);
}

void SMTP::setFrom(const char* address) {
    from = mail::envelopeAddress(address);
}

void SMTP::setReplyTo(const char* address) {
    replyTo = mail::envelopeAddress(address);
}

void SMTP::setToName(const char* name) {
    toName = name;
}

void SMTP::setFromName(const char* name) {
    fromName = name;
}

void SMTP::setSubject(const char* text) {
    subject = text;
}

void SMTP::setBody(const char* text, int width) {
    const std::string_view kept(text);
    std::string copy;
    copy.reserve(roomForWire(kept.size()));
    copy = kept;
    setBody(std::move(copy), width);
}

void SMTP::setBody(std::string&& text, int width) {
    text.resize(std::strlen(text.c_str()));
    mail::wrapText(text, width);
    body = std::move(text);
}

void SMTP::send() {
    command("MAIL FROM: <" + from + ">\r\n", "250");
    command("RCPT TO: <" + to + ">\r\n", "250");
    command("DATA\r\n", "354");
    // From here until the end of data has gone, QUIT would be message text: a failure only
    // closes the connection, and the server discards what it has.
    insideData = true;
    const std::vector<std::string> pieces = messagePieces(std::time(nullptr));
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    sendWhole(views, views);
    insideData = false;
    expect("250");
}

std::vector<std::string> SMTP::messagePieces(std::time_t now) {
    std::vector<std::string> pieces;
    pieces.push_back("Date: " + dateText(now) + "\r\n");
    pieces.push_back("Message-ID: " + mail::messageId(now, hostName) + "\r\n");
    const bool utf8 = declaresUtf8();
    pieces.push_back(mail::addressLine("To: ", to, toName, utf8));
    pieces.push_back(mail::addressLine("From: ", from, fromName, utf8));
    if (!replyTo.empty()) {
        pieces.push_back("Reply-To: " + replyTo + "\r\n");
    }
    pieces.push_back(mail::subjectLine(subject, utf8));
    if (!attachments.empty()) {
        appendMultipart(pieces, utf8);
        return pieces;
    }
    const mail::WireShape shape = mail::wireShapeOf(body);
    TextPart text = textPartOf(body, utf8, shape.overlong);
    if (!text.declaration.empty()) {
        pieces.push_back("MIME-Version: 1.0\r\n");
        pieces.push_back(text.declaration);
    }
    pieces.push_back("\r\n");
    if (text.isRecoded) {
        // The recoded body too becomes its wire form where it lies, in the room it has.
        intoWireForm(text.recoded, mail::wireShapeOf(text.recoded).growth);
        pieces.push_back(std::move(text.recoded));
    } else {
        // The body is sent once: it becomes its wire form where it lies.
        intoWireForm(body, shape.growth);
        pieces.push_back(std::move(body));
    }
    return pieces;
}

void SMTP::attach(mail::Attachment attachment) {
    attachments.push_back(std::move(attachment));
}

// multipart/mixed: the text as the one-part mail carries it, its declaration with it, then
// each file in base64. The parts hold no line that starts with '.', but the text's own.
void SMTP::appendMultipart(std::vector<std::string>& pieces, bool utf8) const {
    std::vector<std::string> partHeaders;
    std::size_t size = body.size() + body.size() / 16 + 512;
    for (const mail::Attachment& attachment : attachments) {
        partHeaders.push_back(mail::attachmentHeaders(attachment));
        size += partHeaders.back().size() +
                base64::encodedLength(attachment.bytes.size(), mail::BASE64_LINE_LENGTH) + 64;
    }
    // Once every header is drawn, so that no view points into a string that has moved.
    std::vector<std::string_view> contents{body};
    contents.insert(contents.end(), partHeaders.begin(), partHeaders.end());
    const std::string boundary = mail::multipartBoundary(contents);
    pieces.push_back("MIME-Version: 1.0\r\n");
    pieces.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    if (utf8) {
        // A multipart that holds an 8bit part says so (RFC 2045, section 6.4).
        pieces.push_back("Content-Transfer-Encoding: 8bit\r\n");
    }
    pieces.push_back("\r\n");
    // One allocation of the whole size: the files' base64 is the one copy of their bytes.
    std::string wire;
    wire.reserve(size);
    wire += "--" + boundary + "\r\n";
    // Text that is not UTF-8 declares no charset, as the one-part mail does not.
    const TextPart text = textPartOf(body, utf8, mail::hasOverlongLine(body));
    wire += text.declaration.empty() ? "Content-Type: text/plain\r\n" : text.declaration;
    wire += "\r\n";
    appendForWire(wire, text.isRecoded ? text.recoded : body);
    // The line end of the one-part mail's last line, so the text part ends as that body did.
    wire += "\r\n";
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        wire += "\r\n--" + boundary + "\r\n" + partHeaders[i] + "\r\n";
        base64::append(wire, attachments[i].bytes, mail::BASE64_LINE_LENGTH);
    }
    wire += "\r\n--" + boundary + "--";
    wire += endOfData;
    pieces.push_back(std::move(wire));
}

bool SMTP::declaresUtf8() const noexcept {
    const std::string_view texts[] = {subject, toName, fromName, body};
    bool beyondAscii = false;
    for (const std::string_view text : texts) {
        if (!mail::isAscii(text)) {
            if (!mail::isUtf8(text)) {
                return false;
            }
            beyondAscii = true;
        }
    }
    return beyondAscii;
}

std::string SMTP::prepareForWire(std::string_view text) {
    // Room for the wire form at once: grown later, the text would be held twice over.
    const std::size_t growth = mail::wireShapeOf(text).growth;
    std::string wire;
    wire.reserve(text.size() + growth + endOfData.size());
    wire = text;
    intoWireForm(wire, growth);
    return wire;
}

void SMTP::intoWireForm(std::string& text, std::size_t growth) {
    // The text moves up by its growth and is written down from the start, so the wire form
    // takes the text's own room and at most one allocation more.
    const std::size_t size = text.size();
    text.resize(size + growth + endOfData.size());
    char* const start = text.data();
    std::memmove(start + growth, start, size);
    const char* const end = mail::writeWireLines({start + growth, size}, start);
    text.resize(static_cast<std::size_t>(end - start));
    text += endOfData;
}

void SMTP::appendForWire(std::string& wire, std::string_view text) {
    const std::size_t start = wire.size();
    wire.resize(start + text.size() + mail::wireShapeOf(text).growth);
    mail::writeWireLines(text, wire.data() + start);
}

std::string SMTP::dateText(std::time_t moment) {
    const std::tm* converted = std::localtime(&moment);
    if (converted == nullptr) {
        return "Thu, 1 Jan 1970 00:00 +0000";
    }
    const std::tm local = *converted;
    const std::tm* convertedUtc = std::gmtime(&moment);
    const int offset = convertedUtc != nullptr ? zoneOffsetMinutes(local, *convertedUtc) : 0;
    std::string text = weekdays[local.tm_wday % 7];
    text += ", ";
    appendDecimal(text, local.tm_mday);
    text += ' ';
    text += months[local.tm_mon % 12];
    text += ' ';
    appendDecimal(text, local.tm_year + 1900LL, 4);
    text += ' ';
    appendDecimal(text, local.tm_hour, 2);
    text += ':';
    appendDecimal(text, local.tm_min, 2);
    text += offset < 0 ? " -" : " +";
    appendDecimal(text, std::abs(offset) / 60, 2);
    appendDecimal(text, std::abs(offset) % 60, 2);
    return text;
}
