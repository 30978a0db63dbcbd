// The address test that the mail session applies to every address before it keeps it,
// and that the operator's settings apply to the sender they name; and the form in which a
// checked address goes into the envelope and the headers.
#pragma once

#include <string>

namespace mail {

// Passes an address of at least 5 bytes with a '.', at most 63 bytes (a DNS label) after its
// last '.', and exactly one '@': before it a dot-atom (RFC 5322, section 3.2.3: atoms of ASCII
// letters, digits and !#$%&'*+-/=?^_`{|}~, joined by single dots, none leading or trailing),
// after it a host name, UTF-8, of labels joined by single dots. An ASCII label is 1 to 63
// letters, digits and '-', no '-' at its ends; a label beyond ASCII holds no other ASCII,
// and envelopeAddress's IDNA judges the rest. So no address carries a space, a control byte,
// a second address, a comment, a quoted string, a domain literal or ESMTP parameters.
// Raises SMTPException "Invalid address." otherwise, a fault of the form (Failure::badForm).
void checkAddress(const char* address);

// The address checked as above, with a domain beyond ASCII as its IDNA A-label
// ("ann@xn--mller-kva.de" for "ann@müller.de"); an ASCII address comes back as it is.
// Raises SMTPException "Invalid address.": as checkAddress, also when the domain is no valid
// IDNA name (Failure::badForm), or with Failure::internal and a log detail when the system's
// IDNA library cannot be used.
std::string envelopeAddress(const char* address);

}  // namespace mail
