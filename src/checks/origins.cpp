#include "checks/origins.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "settings/policy.hpp"

namespace {

bool isLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool isSchemeByte(char c) noexcept {
    return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

bool isHostByte(char c) noexcept {
    return isLetter(c) || isDigit(c) || c == '-' || c == '.';
}

bool isBracketedByte(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The length of the host at the start of `text`: a name or dotted address, or "[" IPv6 "]".
std::size_t hostLength(std::string_view text) noexcept {
    std::size_t length = 0;
    if (!text.empty() && text.front() == '[') {
        length = 1;
        while (length < text.size() && isBracketedByte(text[length])) {
            ++length;
        }
        return length > 1 && length < text.size() && text[length] == ']' ? length + 1 : 0;
    }
    while (length < text.size() && isHostByte(text[length])) {
        ++length;
    }
    return length;
}

bool isPort(std::string_view digits) noexcept {
    if (digits.empty() || digits.size() > 5) {
        return false;
    }
    long port = 0;
    for (const char c : digits) {
        if (!isDigit(c)) {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

// The refusal, its log detail naming what the request showed, so that the operator can tell a
// site that is missing from the list from one that should be refused.
[[noreturn]] void refuseOrigin(const char* origin, const char* referer, const std::string& shown) {
    CGIException error("Origin not allowed.", Failure::refused);
    std::string detail;
    if (origin != nullptr) {
        detail = "the Origin \"" + shown + "\" is not listed";
    } else if (!shown.empty()) {
        detail = "the Referer's origin \"" + shown + "\" is not listed";
    } else if (referer != nullptr) {
        detail = "the Referer names no origin that reads only one way";
    } else {
        detail = "the request names no Origin and no Referer";
    }
    error.setLogDetail(detail.c_str());
    throw error;
}

}  // namespace

namespace origins {

const char* whyNotOrigin(std::string_view entry) noexcept {
    if (entry == "null" || entry == "*") {
        return "\"null\" and \"*\" are not origins that can be listed";
    }
    const std::size_t colon = entry.find("://");
    if (colon == std::string_view::npos || colon == 0 || !isLetter(entry.front())) {
        return "an origin begins with a scheme and \"://\"";
    }
    for (const char c : entry.substr(0, colon)) {
        if (!isSchemeByte(c)) {
            return "an origin begins with a scheme and \"://\"";
        }
    }
    std::string_view rest = entry.substr(colon + 3);
    const std::size_t host = hostLength(rest);
    if (host == 0) {
        return "an origin names a host after \"://\"";
    }
    rest.remove_prefix(host);
    if (rest.empty()) {
        return nullptr;
    }
    if (rest.front() == ':' && isPort(rest.substr(1))) {
        return nullptr;
    }
    if (rest.front() == '/') {
        return "an origin ends after its host and port, without a path or \"/\"";
    }
    return "an origin is a scheme, \"://\", a host and optionally \":\" and a port";
}

std::string originOfReferer(std::string_view referer) {
    // A byte that one URL parser drops, trims or takes as a separator and another keeps would
    // let the text name two origins: such a Referer names none.
    for (const char c : referer) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return {};
        }
    }
    const std::size_t colon = referer.find("://");
    if (colon == std::string_view::npos || colon == 0 || !isLetter(referer.front())) {
        return {};
    }
    for (const char c : referer.substr(0, colon)) {
        if (!isSchemeByte(c)) {
            return {};
        }
    }
    std::string_view authority = referer.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // A browser reads "https://evil.test\@www.example.org/" as evil.test, with '\' a '/',
    // and sends no user part in a Referer: either makes the host a guess.
    if (authority.find_first_of("@\\") != std::string_view::npos) {
        return {};
    }
    std::string origin(referer.substr(0, colon + 3));
    origin += authority;
    // Anything but a plain host and port (a '%', a byte beyond ASCII, an empty port) may be
    // read as another host by the browser. A port with a leading zero is read as the number.
    const std::size_t port = authority.rfind(':');
    const bool zeroPort = port != std::string_view::npos && port + 1 < authority.size() &&
                          authority[port + 1] == '0' && authority.back() != ']';
    if (whyNotOrigin(origin) != nullptr || zeroPort) {
        return {};
    }
    return origin;
}

bool isListed(std::string_view list, std::string_view origin) noexcept {
    if (origin.empty() || origin == "null") {
        return false;
    }
    return listHoldsIgnoringCase(list, origin);
}

}  // namespace origins

std::string allowedOrigin(const OperatorPolicy& policy, const char* origin, const char* referer) {
    anyListEntry(policy.originList(), [](std::string_view entry) {
        if (const char* fault = origins::whyNotOrigin(entry)) {
            refuseSetting(OPERATOR_SETTINGS_PAGE, ORIGINS_SETTING, fault);
        }
        return false;
    });
    std::string shown;
    if (origin != nullptr) {
        shown = origin;
    } else if (referer != nullptr) {
        shown = origins::originOfReferer(referer);
    }
    if (!origins::isListed(policy.originList(), shown)) {
        refuseOrigin(origin, referer, shown);
    }
    return shown;
}
