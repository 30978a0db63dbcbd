// The header lines that carry what the visitor typed: the Subject, and To and From with a
// display name; and the Cc line of the operator's copies. Each is one logical line of ASCII, ended
// by CR LF, that a receiver reads back as exactly what was typed: one mailbox in To and in From,
// the typed name with it, and no text that the receiver would decode into something else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mail {

// No physical header line is ever longer (RFC 5322, section 2.1.1), its CR LF not counted.
inline constexpr std::size_t HEADER_LINE_HARD_LIMIT = 998;

// The value as it may stand in a header: every control byte but the tab (CR, LF, form feed,
// vertical tab, 0x1C to 0x1F, DEL among them) becomes a space.
std::string headerText(std::string_view value);

// "Subject: " + the value + CR LF. The value goes as encoded-words (mail/encoded_words.hpp),
// one a line, when it holds more than ASCII in a mail that declares UTF-8 (`utf8`), when it
// holds "=?" (which a receiver would take for the start of one), or when a run of it without
// white space would pass HEADER_LINE_HARD_LIMIT; otherwise as it is, folded before white space
// so that lines stay within 78 characters where the words allow.
std::string subjectLine(std::string_view subject, bool utf8);

// `field` ("To: ") + the address alone for an empty name; for any other name, the mailbox in
// its name-addr form: `field` + the name + " <" + the address + ">". The name goes as
// encoded-words (never inside quotes, where readers need not decode them) under the same
// conditions as the Subject, else as a quoted-string with '\' and '"' as quoted-pairs, which
// holds parentheses, commas and any bytes of a name that is not UTF-8 as they are. A
// quoted-string is never folded, since readers would read the fold into the name; it stays
// whole on the field's line, past 78 characters if it must, and a name whose quoted-string
// would pass HEADER_LINE_HARD_LIMIT goes as encoded-words. " <address>" goes on a line of its
// own when the name's last line has no room for it; then CR LF. The address is one that
// mail::checkAddress passed.
std::string addressLine(std::string_view field, std::string_view address, std::string_view name,
                        bool utf8);

// `field` ("Cc: ") + the addresses, each as it is, separated by ", ", folded before the space
// after a comma where the next address would take the line past 78 characters; then CR LF.
// An address longer than a line goes on its own line all the same. Each address is one that
// mail::checkAddress passed, so that none holds a comma, a space or a control byte.
std::string addressListLine(std::string_view field, const std::vector<std::string>& addresses);

}  // namespace mail
