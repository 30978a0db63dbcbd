// The name of one kept mail, as Maildir makes them: unique across processes and within one,
// and starting with the second it was made, by which its age is read without opening it.
#pragma once

#include <cstdint>
#include <string>

namespace delivery {

// "<now>.P<process id>R<16 hex digits of the system's random source>".
std::string uniqueName(std::int64_t now);

}  // namespace delivery
