// The loose address test that the mail session applies to every address before it keeps it,
// and that the operator's settings apply to the sender they name.
#pragma once

namespace mail {

// Passes an address of at least 5 bytes with an '@', a '.', at most 63 bytes (a DNS label)
// after its last '.', and no CR or LF. Raises SMTPException "Invalid address." otherwise, a
// fault of the form (Failure::badForm).
void checkAddress(const char* address);

}  // namespace mail
