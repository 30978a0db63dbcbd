#include "mail/message_id.hpp"

#include <chrono>
#include <cstdio>

#include "base/os.hpp"

namespace mail {

namespace {

// The letters, digits and symbols of an atom (RFC 5322, section 3.2.3).
bool isAtomText(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

}  // namespace

// 64 bits that differ between runs. Should the system's source fail, the clock's finest
// count still differs between two processes that start one after another.
unsigned long long randomBits() noexcept {
    unsigned char bytes[8] = {};
    if (!os::randomBytes(bytes, sizeof bytes)) {
        return static_cast<unsigned long long>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
    }
    unsigned long long bits = 0;
    for (const unsigned char byte : bytes) {
        bits = bits << 8 | byte;
    }
    return bits;
}

std::string dotAtom(std::string_view text) {
    std::string kept;
    bool dotWaiting = false;
    for (const char c : text) {
        if (c == '.') {
            dotWaiting = !kept.empty();
        } else if (isAtomText(c)) {
            if (dotWaiting) {
                kept += '.';
                dotWaiting = false;
            }
            kept += c;
        }
    }
    return kept;
}

std::string messageId(std::time_t moment, std::string_view hostName) {
    char left[64];
    std::snprintf(left, sizeof left, "%lld.%lu.%016llx", static_cast<long long>(moment),
                  os::processId(), randomBits());
    std::string right = dotAtom(hostName);
    if (right.empty()) {
        right = "localhost";
    }
    return std::string("<") + left + "@" + right + ">";
}

}  // namespace mail
