// The loose address test that the mail session applies to every address before it keeps it,
// and that the operator's settings apply to the sender they name; and the form in which a
// checked address goes into the envelope and the headers.
#pragma once

#include <string>

namespace mail {

// Passes an address of at least 5 bytes with an '@', a '.', at most 63 bytes (a DNS label)
// after its last '.', and none of these: a space, a control byte (0x00 to 0x1F, 0x7F), any of
// < > , ; ( ) " [ ] \ (each would let one address carry a second one, or ESMTP parameters),
// a byte beyond ASCII before the last '@', or a domain (after it) that is not UTF-8.
// Raises SMTPException "Invalid address." otherwise, a fault of the form (Failure::badForm).
void checkAddress(const char* address);

// The address checked as above, with a domain beyond ASCII as its IDNA A-label
// ("ann@xn--mller-kva.de" for "ann@müller.de"); an ASCII address comes back as it is.
// Raises SMTPException "Invalid address.": as checkAddress, also when the domain is no valid
// IDNA name (Failure::badForm), or with Failure::internal and a log detail when the system's
// IDNA library cannot be used.
std::string envelopeAddress(const char* address);

}  // namespace mail
