// The test process's environment on POSIX: bytes, set with setenv.
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "support/process_environment.hpp"

namespace {

// The UTF-8 form of `units`, false for a lone surrogate.
bool utf8Of(std::u16string_view units, std::string& bytes) {
    for (std::size_t at = 0; at < units.size(); ++at) {
        char32_t point = units[at];
        if (point >= 0xD800 && point <= 0xDBFF && at + 1 < units.size() &&
            units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++at] - 0xDC00);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            return false;
        }
        appendUtf8(bytes, point);
    }
    return true;
}

}  // namespace

const bool environmentHoldsUtf16 = false;

bool setEnvironmentUnits(const char* name, std::u16string_view units) {
    std::string bytes;
    return utf8Of(units, bytes) && ::setenv(name, bytes.c_str(), 1) == 0;
}

void clearEnvironment(const char* name) {
    ::unsetenv(name);
}
