#include "mail/address_check.hpp"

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

// A byte that no address may hold: it would end the address in the envelope or a header,
// start another one, or open a comment, a quoted string or a domain literal.
bool endsOrSplitsAnAddress(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || std::strchr("<>,;()\"[]\\", c) != nullptr;
}

}  // namespace

void checkAddress(const char* address) {
    // 63 bytes is the longest a DNS label can be, so every top-level domain fits.
    constexpr std::size_t longestLastPart = 63;
    const std::string_view text = address;
    const std::size_t lastAt = text.rfind('@');
    const std::size_t lastDot = text.rfind('.');
    bool passes = text.size() >= 5 && lastAt != std::string_view::npos &&
                  lastDot != std::string_view::npos && text.size() - lastDot - 1 <= longestLastPart;
    for (std::size_t i = 0; passes && i < text.size(); ++i) {
        passes = !endsOrSplitsAnAddress(text[i]);
    }
    // The local part goes as typed, and SMTPUTF8 is not spoken: it must be ASCII.
    passes = passes && isAscii(text.substr(0, lastAt)) && isUtf8(text.substr(lastAt + 1));
    if (!passes) {
        raiseInvalid();
    }
}

std::string envelopeAddress(const char* address) {
    checkAddress(address);
    const std::string_view text = address;
    const std::size_t domainStart = text.rfind('@') + 1;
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
