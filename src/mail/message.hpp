// A finished mail as a value: its envelope and the exact bytes of the message, with no
// connection to any server. mail::MessageBuilder makes one from the form's checked values; the
// SMTP session sends one (mail/smtp_session.hpp); a store keeps one as the bytes of serialize()
// and gets it back, byte for byte, from parseSerialized().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail {

class Message {
public:
    // The envelope: the address for MAIL FROM (empty: the null reverse-path) and those for
    // RCPT TO, each an ASCII address that mail::envelopeAddress gave.
    Message(std::string sender, std::vector<std::string> recipients,
            std::vector<std::string> headerFields, std::string body) noexcept
        : envelopeSender(std::move(sender)),
          envelopeRecipients(std::move(recipients)),
          fields(std::move(headerFields)),
          bodyLines(std::move(body)) {}

    const std::string& sender() const noexcept { return envelopeSender; }
    const std::vector<std::string>& recipients() const noexcept { return envelopeRecipients; }
    // The header section, one entry for each field: its lines, folded ones included, each
    // ended by CR LF. The Date and the Message-ID come first, fixed when the mail was finished.
    const std::vector<std::string>& headerFields() const noexcept { return fields; }
    // The body as the mail carries it: lines ended by CR LF only, the last one too, in the
    // transfer encoding the header fields declare. Lines that start with '.' are as they are:
    // the session doubles their dot on the wire.
    const std::string& body() const noexcept { return bodyLines; }

    // The value of the Message-ID field, "<left@right>"; empty when it has none.
    std::string_view messageId() const noexcept;
    // The bytes of the message itself, as RFC 1870 counts them for SIZE: the header fields,
    // the empty line after them and the body.
    std::size_t size() const noexcept;
    // Those bytes, in one text: what a receiver reads (RFC 5322).
    std::string content() const;

    bool operator==(const Message&) const = default;

private:
    std::string envelopeSender;
    std::vector<std::string> envelopeRecipients;
    std::vector<std::string> fields;
    std::string bodyLines;
};

// The message as bytes to store: one line naming the form, the sender and each recipient on
// lines of their own, the size, then the message's content exactly.
std::string serialize(const Message& message);

// The message that serialize() wrote into `bytes`; serializing it again gives `bytes` back.
// Raises SMTPException "The stored message is not valid." (Failure::internal), its log detail
// naming the fault, for bytes that serialize() could not have written: another form, an
// address with a space, '<', '>' or a control byte, a size that is not the content's, a header
// field that is not one name, a colon and its lines, or a CR or LF that is not part of a CR LF.
Message parseSerialized(std::string_view bytes);

}  // namespace mail
