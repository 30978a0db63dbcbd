// Makes a mail::Message from the form's values: each value is checked as it is given, and
// finish() fixes the Date and the Message-ID and writes the header fields and the body.
// Nothing here speaks to a server.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "mail/attachment.hpp"
#include "mail/message.hpp"

namespace mail {

// The width at which a form's mail body is wrapped.
inline constexpr int BODY_WRAP_WIDTH = 74;

class MessageBuilder {
public:
    // Keep a checked address, its domain beyond ASCII as the IDNA A-label
    // (mail::envelopeAddress); raise SMTPException "Invalid address." and keep the old one.
    // The recipient is the envelope's one RCPT TO and the To field; the sender is MAIL FROM
    // and the From field.
    void setTo(const char* address);
    void setFrom(const char* address);
    // For a Reply-To line after From, which a mail that never had one does not write.
    void setReplyTo(const char* address);
    // Copies of the mail, each checked and kept as setTo keeps its address: each one is a
    // RCPT TO of its own after the recipient's, the `cc` ones in that order and then the
    // `bcc` ones. The `cc` ones are shown in a Cc line after To; no header ever names a `bcc`
    // one. Raises SMTPException "Invalid address." and keeps none of them.
    void setCopies(const std::vector<std::string>& cc, const std::vector<std::string>& bcc);
    // Keep a copy, unexamined.
    void setToName(const char* name);
    void setFromName(const char* name);
    void setSubject(const char* subject);
    const std::string& subjectText() const noexcept { return subject; }
    // Keeps a header field of the caller's, written after Subject: its lines, each ended by
    // CR LF, which the caller has made safe to send.
    void addField(std::string field);
    // The room to reserve for a body of `size` bytes, so that its lines are made where it lies:
    // the body and a CR for each line of 16 bytes or more, as ordinary text has. A body of
    // shorter lines is moved once.
    static std::size_t roomForWire(std::size_t size) noexcept { return size + size / 16 + 16; }
    // Keeps a copy of text wrapped at width; the caller's text is unchanged.
    void setBody(const char* text, int width);
    // The same for a text the caller gives up, wrapped where it lies instead of copied: a
    // large body is not held twice. As above, only the bytes before its first NUL are kept.
    void setBody(std::string&& text, int width);

    // Keeps a file to attach, after those attached before; its bytes stay the caller's and
    // must live until finish() returns.
    void attach(Attachment attachment);

    // The finished mail, its body taken from the builder, which is spent. The envelope is the
    // sender and the recipient, when one was given, then the copies. The header fields are Date
    // (`moment` in local time), Message-ID (naming `hostName`, the name the session greets the
    // server with), To, Cc when there are copies to show, From, Reply-To when set, Subject, then
    // those of addField(). When the subject, a
    // display name or the body holds more than ASCII and all of them are UTF-8, the mail says so
    // (MIME-Version, Content-Type, Content-Transfer-Encoding after Subject) and those of the
    // subject and names that hold more than ASCII go as encoded-words; otherwise every byte goes as
    // it is. The body goes the same way in both cases, its line ends CR LF, unless a line of it
    // would pass 998 bytes on the wire: an ASCII or UTF-8 body then goes in quoted-printable,
    // with its charset (us-ascii or UTF-8) and MIME-Version, and a body of other bytes is
    // broken into lines of 998 (mail/body_encoding.hpp). With files attached the mail is
    // multipart/mixed (MIME-Version and its Content-Type after Subject, and
    // Content-Transfer-Encoding 8bit when the text is UTF-8): first the text, its lines and
    // its declaration as they would go without files, then each file in base64 with the
    // header lines of mail::attachmentHeaders, under a boundary that occurs nowhere else.
    // Raises std::bad_alloc only.
    Message finish(std::string_view hostName, std::time_t moment = std::time(nullptr)) &&;

private:
    bool declaresUtf8() const noexcept;
    // The fields of a multipart/mixed mail after Subject onto `fields`, and its body: the
    // parts, the text and then each file in base64.
    std::string multipart(std::vector<std::string>& fields, bool utf8) const;
    // The body of a mail without files, and its fields after Subject onto `fields`.
    std::string textBody(std::vector<std::string>& fields, bool utf8);

    std::string to;
    std::string from;
    std::string replyTo;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string toName;
    std::string fromName;
    std::string subject;
    std::string body;
    std::vector<Attachment> attachments;
    std::vector<std::string> extraFields;
};

}  // namespace mail
