// The test process's environment on Windows: UTF-16, set with SetEnvironmentVariableW, which
// takes any code units, a lone surrogate among them.
#include <windows.h>

#include <string>

#include "support/process_environment.hpp"

namespace {

std::wstring wideOf(const char* ascii) {
    std::wstring wide;
    for (; *ascii != '\0'; ++ascii) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*ascii));
    }
    return wide;
}

}  // namespace

const bool environmentHoldsUtf16 = true;

bool setEnvironmentUnits(const char* name, std::u16string_view units) {
    const std::wstring value(units.begin(), units.end());
    return ::SetEnvironmentVariableW(wideOf(name).c_str(), value.c_str()) != 0;
}

void clearEnvironment(const char* name) {
    ::SetEnvironmentVariableW(wideOf(name).c_str(), nullptr);
}
