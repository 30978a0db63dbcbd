#include "request/policy.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "cgi/form.hpp"
#include "cgi/reply.hpp"
#include "request/attachment_check.hpp"
#include "request/origins.hpp"
#include "request/proof_of_work_settings.hpp"
#include "request/relay_settings.hpp"

namespace {

bool isSeparator(char c) noexcept {
    return c == ',' || isAsciiSpace(c);
}

// Calls `matches` with each entry of the list in turn; true as soon as one matches.
template <typename Match>
bool anyEntry(std::string_view list, Match matches) {
    return anyWord(list, isSeparator, matches);
}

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
    return anyEntry(list,
                    [host](std::string_view entry) { return equalIgnoringCase(entry, host); });
}

bool recipientIsListed(std::string_view list, std::string_view address) noexcept {
    const SplitAddress wanted = splitAddress(address);
    if (!wanted.hasAt || wanted.domain.empty()) {
        return false;
    }
    return anyEntry(list, [&wanted](std::string_view entry) {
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
    return anyEntry(list, [location, networkPath](std::string_view prefix) {
        if (!location.starts_with(prefix)) {
            return false;
        }
        // "/" must not let "//evil.test/" through: only a prefix naming a host admits one.
        const bool pathPrefix = isSlash(prefix.front()) && !startsAsNetworkPath(prefix);
        return !(pathPrefix && networkPath);
    });
}

bool nameIsListed(std::string_view list, std::string_view name) noexcept {
    return anyEntry(list, [name](std::string_view entry) { return entry == name; });
}

bool extensionIsListed(std::string_view list, std::string_view extension) noexcept {
    return anyEntry(
        list, [extension](std::string_view entry) { return equalIgnoringCase(entry, extension); });
}

}  // namespace policy

OperatorPolicy::OperatorPolicy(const SettingLookup& lookUp) {
    const SettingReader settings(lookUp);
    // Kept, not raised here: the request flow raises it as its first step, with the policy in
    // hand to log it. The first invalid setting in this order is the one named, and its line
    // is written whatever FORMLETTER_LOG says: only the log can say which setting is wrong.
    try {
        logging = settings.flag(LOG_SETTING, false);
        hosts = settings.text(SMTP_HOSTS_SETTING);
        recipients = settings.text(RECIPIENTS_SETTING);
        redirects = settings.text(REDIRECTS_SETTING);
        traps = settings.text(HONEYPOT_SETTING);
        readAttachmentSettings(settings);
        // With files on, the body holds them: 16 MiB of form stays under the 25 MB that large
        // mail providers take once base64 has made it a third larger.
        limits.maxBody =
            settings.size(MAX_BODY_SETTING, attachmentList.empty() ? FormLimits::DEFAULT_MAX_BODY
                                                                   : DEFAULT_MAX_BODY_WITH_FILES);
        limits.maxFields = settings.count(MAX_FIELDS_SETTING, FormLimits::DEFAULT_MAX_FIELDS);
        senderAddress = settings.address(SENDER_SETTING);
        heloName = settings.hostName(HELO_SETTING);
        origins = settings.text(ORIGINS_SETTING);
        relaySettings = relayFromSettings(settings);
        proofOfWorkCheck = proofOfWorkFromSettings(settings);
        captchaSettings = captchaFromSettings(settings);
    } catch (const Exception&) {
        logging = true;
        invalidSetting = std::current_exception();
    }
}

void OperatorPolicy::checkSettings() const {
    if (invalidSetting) {
        std::rethrow_exception(invalidSetting);
    }
}

void OperatorPolicy::readAttachmentSettings(const SettingReader& settings) {
    attachmentList = settings.text(ATTACHMENTS_SETTING);
    anyEntry(attachmentList, [](std::string_view entry) {
        if (!attachments::isKnownExtension(entry)) {
            refuseSetting(ATTACHMENTS_SETTING,
                          std::string(entry) + (attachments::isAlwaysRefused(entry)
                                                    ? " is never attached"
                                                    : " is not an extension whose type is known"));
        }
        return false;
    });
    // Read even while files are off, so that a wrong value shows before it is needed.
    const std::uint64_t maxFiles = settings.count(MAX_FILES_SETTING, DEFAULT_MAX_FILES);
    limits.maxFileBytes = settings.size(MAX_FILE_SETTING, DEFAULT_MAX_FILE_BYTES);
    limits.maxFiles = attachmentList.empty() ? 0 : maxFiles;
}

void OperatorPolicy::checkAttachmentSettings() const {
    checkSettings();
}

std::string_view OperatorPolicy::attachmentTypeOf(const FormFile& file) const {
    return attachments::contentTypeOf(file, attachmentList);
}

bool OperatorPolicy::isTrapField(const char* name) const noexcept {
    return !traps.empty() && policy::nameIsListed(traps, name);
}

const char* OperatorPolicy::filledTrap(const ArgumentList& form) const noexcept {
    if (traps.empty()) {
        return nullptr;
    }
    for (int i = 0; i < form.count(); ++i) {
        const char* name = form.nameAt(i);
        if (*form.valueAt(i) != '\0' && isTrapField(name)) {
            return name;
        }
    }
    return nullptr;
}

void OperatorPolicy::checkServer(const char* server) const {
    if (!hosts.empty() && !policy::hostIsListed(hosts, server)) {
        throw CGIException("Server not allowed.", Failure::refused);
    }
}

void OperatorPolicy::checkRecipient(const char* address) const {
    if (!recipients.empty() && !policy::recipientIsListed(recipients, address)) {
        throw CGIException("Recipient not allowed.", Failure::refused);
    }
}

void OperatorPolicy::checkRedirect(const char* location) const {
    if (!redirects.empty() && !policy::redirectIsListed(redirects, redirectTarget(location))) {
        throw CGIException("Redirect target not allowed.", Failure::refused);
    }
}

const Relay* OperatorPolicy::relay() const {
    checkSettings();
    return relaySettings ? &*relaySettings : nullptr;
}

const char* OperatorPolicy::sender() const {
    checkSettings();
    return senderAddress.empty() ? nullptr : senderAddress.c_str();
}

std::string OperatorPolicy::allowedOrigin(const char* origin, const char* referer) const {
    anyWord(origins, isSeparator, [](std::string_view entry) {
        if (const char* fault = origins::whyNotOrigin(entry)) {
            refuseSetting(ORIGINS_SETTING, fault);
        }
        return false;
    });
    std::string shown;
    if (origin != nullptr) {
        shown = origin;
    } else if (referer != nullptr) {
        shown = origins::originOfReferer(referer);
    }
    if (!origins::isListed(origins, shown)) {
        throw CGIException("Origin not allowed.", Failure::refused);
    }
    return shown;
}

const ProofOfWork* OperatorPolicy::proofOfWork() const {
    checkSettings();
    return proofOfWorkCheck ? &*proofOfWorkCheck : nullptr;
}

const CaptchaSettings* OperatorPolicy::captcha() const noexcept {
    return captchaSettings ? &*captchaSettings : nullptr;
}

bool OperatorPolicy::isTokenField(const char* name) const noexcept {
    return captchaSettings && isCaptchaTokenField(name);
}
