// The system's own reason for a path that cannot be examined, as the program's log names it:
// its text differs from system to system (and under wine), so a test asks the same platform
// layer the program asks.
#pragma once

#include <string>

#include "base/os.hpp"

inline std::string systemReasonFor(const std::string& path) {
    os::fileAccessOf(path.c_str());
    return os::lastErrorText();
}
