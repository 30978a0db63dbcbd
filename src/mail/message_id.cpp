#include "mail/message_id.hpp"

#include <chrono>

#include "base/os.hpp"
#include "base/text.hpp"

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
    // "<moment.pid.random@host>": the random bits as sixteen lower-case hexadecimal digits.
    std::string id = "<";
    appendDecimal(id, static_cast<long long>(moment));
    id += '.';
    appendDecimal(id, static_cast<long long>(os::processId()));
    id += '.';
    const unsigned long long bits = randomBits();
    for (int shift = 56; shift >= 0; shift -= 8) {
        appendHex(id, static_cast<unsigned char>(bits >> shift), HexLetters::lower);
    }
    id += '@';
    const std::string right = dotAtom(hostName);
    id += right.empty() ? "localhost" : right;
    id += '>';
    return id;
}

}  // namespace mail
