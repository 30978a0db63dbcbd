#include "mail/address_check.hpp"

#include <cstring>

#include "base/errors.hpp"

namespace mail {

void checkAddress(const char* address) {
    // 63 bytes is the longest a DNS label can be, so every top-level domain fits.
    constexpr std::size_t longestLastPart = 63;
    const std::size_t length = std::strlen(address);
    const char* lastDot = std::strrchr(address, '.');
    const bool passes = length >= 5 && std::strchr(address, '@') != nullptr && lastDot != nullptr &&
                        std::strlen(lastDot + 1) <= longestLastPart &&
                        std::strpbrk(address, "\r\n") == nullptr;
    if (!passes) {
        throw SMTPException("Invalid address.", Failure::badForm);
    }
}

}  // namespace mail
