// The Message-ID of a mail: an identifier that no other mail from any process or host shares.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace mail {

// 64 bits that differ from run to run: the system's random source, or the clock's finest
// count should that fail.
unsigned long long randomBits() noexcept;

// "<left@right>". The left part joins `moment` (seconds since 1970), the process id and 64
// random bits, so that two processes on one host, or two hosts at one moment, differ. The
// right part is `hostName` as dotAtom() leaves it, or "localhost" when nothing is left.
std::string messageId(std::time_t moment, std::string_view hostName);

// The text with every byte that a dot-atom does not allow dropped, and with no empty part
// between, before or after its dots ("a..b." gives "a.b").
std::string dotAtom(std::string_view text);

}  // namespace mail
