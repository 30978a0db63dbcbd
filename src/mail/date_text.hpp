// The Date field's text (RFC 5322, section 3.3).
#pragma once

#include <ctime>
#include <string>

namespace mail {

// "Sun, 7 Mar 2004 09:05 +0100": the local time of `moment` with its zone offset, in English
// whatever the locale; "Thu, 1 Jan 1970 00:00 +0000" when the system cannot convert it.
std::string dateText(std::time_t moment);

}  // namespace mail
