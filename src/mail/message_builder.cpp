#include "mail/message_builder.hpp"

#include <cstring>

#include "base/base64.hpp"
#include "mail/address_check.hpp"
#include "mail/body_encoding.hpp"
#include "mail/body_wrap.hpp"
#include "mail/date_text.hpp"
#include "mail/encoded_words.hpp"
#include "mail/header_lines.hpp"
#include "mail/message_id.hpp"

namespace mail {

namespace {

// The body's text as it goes: its declaration (both fields empty: none) and the text itself,
// which is the body unless a line of it would pass the wire's limit.
struct TextPart {
    std::string contentType;
    std::string transferEncoding;
    std::string recoded;  // the body in another form, when `isRecoded`
    bool isRecoded = false;
};

// A line that would pass 998 bytes goes in quoted-printable, which receivers undo, when the
// body has a character set to name; a body that has none (a page in another character set)
// is broken into lines that fit, the one change to its bytes. Every other body goes as it is.
TextPart textPartOf(const std::string& body, bool utf8, bool overlong) {
    TextPart part;
    if (!overlong) {
        if (utf8) {
            part.contentType = "Content-Type: text/plain; charset=UTF-8\r\n";
            part.transferEncoding = "Content-Transfer-Encoding: 8bit\r\n";
        }
        return part;
    }
    part.isRecoded = true;
    const bool ascii = isAscii(body);
    if (ascii || isUtf8(body)) {
        part.contentType = ascii ? "Content-Type: text/plain; charset=us-ascii\r\n"
                                 : "Content-Type: text/plain; charset=UTF-8\r\n";
        part.transferEncoding = "Content-Transfer-Encoding: quoted-printable\r\n";
        part.recoded = quotedPrintable(body);
    } else {
        part.recoded = brokenIntoWireLines(body);
    }
    return part;
}

// The lines of `text` appended to `out`, each line end CR LF, the last line without one.
void appendLines(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    const WireShape shape = wireShapeOf(text);
    out.resize(start + text.size() + shape.growth - shape.dots);
    writeCrLfLines(text, out.data() + start);
}

// The lines of `text`, made where it lies, and the CR LF that ends the last one, so that the
// lines take the text's own room and at most one allocation more. A text with CRs moves up by
// its growth and is written down from the start.
void intoLines(std::string& text, const WireShape& shape) {
    const std::size_t size = text.size();
    const std::size_t growth = shape.growth - shape.dots;
    text.resize(size + growth + 2);
    char* const start = text.data();
    if (std::memchr(start, '\r', size) == nullptr) {
        // Only LFs, each its own line end, as the wrap leaves a form's values: written from
        // the end, each byte moved once.
        std::memcpy(lineFeedsToCrLfInPlace(start, size, growth), "\r\n", 2);
        return;
    }
    std::memmove(start + growth, start, size);
    const char* const end = writeCrLfLines({start + growth, size}, start);
    text.resize(static_cast<std::size_t>(end - start));
    text += "\r\n";
}

}  // namespace

void MessageBuilder::setTo(const char* address) {
    to = envelopeAddress(address);
}

void MessageBuilder::setFrom(const char* address) {
    from = envelopeAddress(address);
}

void MessageBuilder::setReplyTo(const char* address) {
    replyTo = envelopeAddress(address);
}

void MessageBuilder::setCopies(const std::vector<std::string>& ccAddresses,
                               const std::vector<std::string>& bccAddresses) {
    const auto checked = [](const std::vector<std::string>& addresses) {
        std::vector<std::string> kept;
        for (const std::string& address : addresses) {
            kept.push_back(envelopeAddress(address.c_str()));
        }
        return kept;
    };
    std::vector<std::string> shown = checked(ccAddresses);
    bcc = checked(bccAddresses);
    cc = std::move(shown);
}

void MessageBuilder::setToName(const char* name) {
    toName = name;
}

void MessageBuilder::setFromName(const char* name) {
    fromName = name;
}

void MessageBuilder::setSubject(const char* text) {
    subject = text;
}

void MessageBuilder::addField(std::string field) {
    extraFields.push_back(std::move(field));
}

void MessageBuilder::setBody(const char* text, int width) {
    const std::string_view kept(text);
    std::string copy;
    copy.reserve(roomForWire(kept.size()));
    copy = kept;
    setBody(std::move(copy), width);
}

void MessageBuilder::setBody(std::string&& text, int width) {
    text.resize(std::strlen(text.c_str()));
    wrapText(text.data(), text.size(), width);
    body = std::move(text);
}

void MessageBuilder::attach(Attachment attachment) {
    attachments.push_back(std::move(attachment));
}

Message MessageBuilder::finish(std::string_view hostName, std::time_t moment) && {
    std::vector<std::string> fields;
    fields.push_back("Date: " + dateText(moment) + "\r\n");
    fields.push_back("Message-ID: " + messageId(moment, hostName) + "\r\n");
    const bool utf8 = declaresUtf8();
    fields.push_back(addressLine("To: ", to, toName, utf8));
    if (!cc.empty()) {
        fields.push_back(addressListLine("Cc: ", cc));
    }
    fields.push_back(addressLine("From: ", from, fromName, utf8));
    if (!replyTo.empty()) {
        fields.push_back("Reply-To: " + replyTo + "\r\n");
    }
    fields.push_back(subjectLine(subject, utf8));
    fields.insert(fields.end(), extraFields.begin(), extraFields.end());
    std::string lines = attachments.empty() ? textBody(fields, utf8) : multipart(fields, utf8);
    std::vector<std::string> recipients;
    if (!to.empty()) {
        recipients.push_back(to);
    }
    recipients.insert(recipients.end(), cc.begin(), cc.end());
    recipients.insert(recipients.end(), bcc.begin(), bcc.end());
    return Message(std::move(from), std::move(recipients), std::move(fields), std::move(lines));
}

std::string MessageBuilder::textBody(std::vector<std::string>& fields, bool utf8) {
    const WireShape shape = wireShapeOf(body);
    TextPart text = textPartOf(body, utf8, shape.overlong);
    if (!text.contentType.empty()) {
        fields.push_back("MIME-Version: 1.0\r\n");
        fields.push_back(std::move(text.contentType));
        fields.push_back(std::move(text.transferEncoding));
    }
    if (text.isRecoded) {
        // The body lives on in its other form: its memory goes back before that form's lines
        // are made, where that form lies, so that a large body is held twice at most.
        body = std::string();
        intoLines(text.recoded, wireShapeOf(text.recoded));
        return std::move(text.recoded);
    }
    // The body is taken: its lines are made where it lies.
    intoLines(body, shape);
    return std::move(body);
}

// multipart/mixed: the text as the one-part mail carries it, its declaration with it, then
// each file in base64. The parts hold no line that starts with '.', but the text's own.
std::string MessageBuilder::multipart(std::vector<std::string>& fields, bool utf8) const {
    std::vector<std::string> partHeaders;
    std::size_t size = body.size() + body.size() / 16 + 512;
    for (const Attachment& attachment : attachments) {
        partHeaders.push_back(attachmentHeaders(attachment));
        size += partHeaders.back().size() +
                base64::encodedLength(attachment.bytes.size(), BASE64_LINE_LENGTH) + 64;
    }
    // Once every header is drawn, so that no view points into a string that has moved.
    std::vector<std::string_view> contents{body};
    contents.insert(contents.end(), partHeaders.begin(), partHeaders.end());
    const std::string boundary = multipartBoundary(contents);
    fields.push_back("MIME-Version: 1.0\r\n");
    fields.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    if (utf8) {
        // A multipart that holds an 8bit part says so (RFC 2045, section 6.4).
        fields.push_back("Content-Transfer-Encoding: 8bit\r\n");
    }
    // One allocation of the whole size: the files' base64 is the one copy of their bytes.
    std::string lines;
    lines.reserve(size);
    lines += "--" + boundary + "\r\n";
    // Text that is not UTF-8 declares no charset, as the one-part mail does not.
    const TextPart text = textPartOf(body, utf8, hasOverlongLine(body));
    if (text.contentType.empty()) {
        lines += "Content-Type: text/plain\r\n";
    } else {
        lines += text.contentType;
        lines += text.transferEncoding;
    }
    lines += "\r\n";
    appendLines(lines, text.isRecoded ? text.recoded : body);
    // The line end of the one-part mail's last line, so the text part ends as that body did.
    lines += "\r\n";
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        lines += "\r\n--" + boundary + "\r\n" + partHeaders[i] + "\r\n";
        base64::append(lines, attachments[i].bytes, BASE64_LINE_LENGTH);
    }
    lines += "\r\n--" + boundary + "--\r\n";
    return lines;
}

bool MessageBuilder::declaresUtf8() const noexcept {
    const std::string_view texts[] = {subject, toName, fromName, body};
    bool beyondAscii = false;
    for (const std::string_view text : texts) {
        if (!isAscii(text)) {
            if (!isUtf8(text)) {
                return false;
            }
            beyondAscii = true;
        }
    }
    return beyondAscii;
}

}  // namespace mail
