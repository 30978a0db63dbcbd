#include "checks/allowlists.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "cgi/reply.hpp"
#include "settings/policy.hpp"

namespace {

bool isPlainLocalByte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-' || c == '=';
}

// Only what no mail server reads as a route: '%' (the percent hack), '!' (bang paths), a
// leading "@host:" (source routes), quoting and comments all let a server that takes mail for
// the domain pass it on to another one.
bool isPlainLocalPart(std::string_view local) noexcept {
    if (local.empty() || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : local) {
        if (!isPlainLocalByte(c)) {
            return false;
        }
    }
    return true;
}

struct SplitAddress {
    std::string_view local;
    std::string_view domain;
    bool hasAt = false;
};

// The domain is what follows the last '@', as a mail server reads it.
SplitAddress splitAddress(std::string_view address) noexcept {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) {
        return {};
    }
    return {address.substr(0, at), address.substr(at + 1), true};
}

bool isSlash(char c) noexcept {
    return c == '/' || c == '\\';
}

// Whether a browser reads the location as "//host...": it treats '\' as '/' and drops tabs.
bool startsAsNetworkPath(std::string_view location) noexcept {
    int slashes = 0;
    for (const char c : location) {
        if (c == '\t') {
            continue;
        }
        if (!isSlash(c)) {
            return false;
        }
        if (++slashes == 2) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace policy {

bool hostIsListed(std::string_view list, std::string_view host) noexcept {
    return listHoldsIgnoringCase(list, host);
}

bool recipientIsListed(std::string_view list, std::string_view address) noexcept {
    const SplitAddress wanted = splitAddress(address);
    if (!wanted.hasAt || wanted.domain.empty()) {
        return false;
    }
    return anyListEntry(list, [&wanted](std::string_view entry) {
        const SplitAddress allowed = splitAddress(entry);
        if (!allowed.hasAt || !equalIgnoringCase(allowed.domain, wanted.domain)) {
            return false;
        }
        if (allowed.local == "*") {
            return isPlainLocalPart(wanted.local);
        }
        return allowed.local == wanted.local;
    });
}

bool redirectIsListed(std::string_view list, std::string_view location) noexcept {
    const bool networkPath = startsAsNetworkPath(location);
    return anyListEntry(list, [location, networkPath](std::string_view prefix) {
        if (!location.starts_with(prefix)) {
            return false;
        }
        // "/" must not let "//evil.test/" through: only a prefix naming a host admits one.
        const bool pathPrefix = isSlash(prefix.front()) && !startsAsNetworkPath(prefix);
        return !(pathPrefix && networkPath);
    });
}

}  // namespace policy

void checkServer(const OperatorPolicy& policy, const char* server) {
    const std::string& hosts = policy.serverList();
    if (!hosts.empty() && !policy::hostIsListed(hosts, server)) {
        throw CGIException("Server not allowed.", Failure::refused);
    }
}

void checkRecipient(const OperatorPolicy& policy, const char* address) {
    const std::string& recipients = policy.recipientList();
    if (!recipients.empty() && !policy::recipientIsListed(recipients, address)) {
        throw CGIException("Recipient not allowed.", Failure::refused);
    }
}

void checkRedirect(const OperatorPolicy& policy, const char* location) {
    const std::string& redirects = policy.redirectList();
    if (!redirects.empty() && !policy::redirectIsListed(redirects, redirectTarget(location))) {
        throw CGIException("Redirect target not allowed.", Failure::refused);
    }
}
