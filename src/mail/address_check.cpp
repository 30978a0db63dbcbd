#include "mail/address_check.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "mail/encoded_words.hpp"

namespace mail {

namespace {

[[noreturn]] void raiseInvalid() {
    throw SMTPException("Invalid address.", Failure::badForm);
}

bool isLetterOrDigit(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What an atom may hold (RFC 5322, section 3.2.3): letters, digits and these.
bool isAtext(char c) noexcept {
    return isLetterOrDigit(c) || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// Pieces split at '.', each passing `isPart`: no empty piece, so no dot leads, trails or
// follows another.
template <typename IsPart>
bool isDotted(std::string_view text, IsPart isPart) {
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        if (!isPart(text.substr(start, dot - start))) {
            return false;
        }
        if (dot == text.size()) {
            return true;
        }
        start = dot + 1;
    }
}

bool isAtom(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), isAtext);
}

// A host name's label, 1 to 63 bytes (the most DNS holds) of letters, digits and '-', no '-'
// at its ends. A label beyond ASCII holds no other ASCII; whether its A-label fits is IDNA's
// to say (envelopeAddress).
bool isLabel(std::string_view label) {
    constexpr std::size_t longestLabel = 63;
    if (label.empty() || label.front() == '-' || label.back() == '-') {
        return false;
    }
    const bool ascii = isAscii(label);
    return (!ascii || label.size() <= longestLabel) &&
           std::all_of(label.begin(), label.end(), [](char c) {
               return isLetterOrDigit(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80;
           });
}

}  // namespace

void checkAddress(const char* address) {
    // 63 bytes is the longest a DNS label can be, so every top-level domain fits.
    constexpr std::size_t longestLastPart = 63;
    const std::string_view text = address;
    const std::size_t at = text.find('@');
    const std::size_t lastDot = text.rfind('.');
    bool passes = text.size() >= 5 && at != std::string_view::npos &&
                  text.find('@', at + 1) == std::string_view::npos &&
                  lastDot != std::string_view::npos && text.size() - lastDot - 1 <= longestLastPart;
    // The local part goes as typed, and SMTPUTF8 is not spoken: it must be ASCII.
    passes = passes && isDotted(text.substr(0, at), isAtom) && isUtf8(text.substr(at + 1)) &&
             isDotted(text.substr(at + 1), isLabel);
    if (!passes) {
        raiseInvalid();
    }
}

std::string envelopeAddress(const char* address) {
    checkAddress(address);
    const std::string_view text = address;
    const std::size_t domainStart = text.find('@') + 1;
    if (isAscii(text.substr(domainStart))) {
        return std::string(text);
    }
    std::string domain;
    std::string failure;
    if (!os::asciiDomain(std::string(text.substr(domainStart)), domain, failure)) {
        if (failure.empty()) {
            raiseInvalid();
        }
        SMTPException error("Invalid address.", Failure::internal);
        error.setLogDetail(("IDNA: " + failure).c_str());
        throw error;
    }
    return std::string(text.substr(0, domainStart)) + domain;
}

}  // namespace mail
