#include "settings/policy.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/errors.hpp"
#include "settings/attachment_settings.hpp"
#include "settings/known_settings.hpp"
#include "settings/relay_settings.hpp"

namespace {

int requestTimeoutFromSettings(const SettingReader& settings) {
    const std::uint64_t seconds = settings.count(TIMEOUT_SETTING, DEFAULT_REQUEST_TIMEOUT_S);
    if (seconds < 1 || seconds > MAX_REQUEST_TIMEOUT_S) {
        settings.refuse(TIMEOUT_SETTING, quoted(settings.text(TIMEOUT_SETTING)) +
                                             " is not a number of seconds from 1 to " +
                                             std::to_string(MAX_REQUEST_TIMEOUT_S));
    }
    return static_cast<int>(seconds);
}

}  // namespace

OperatorPolicy::OperatorPolicy(const SettingLookup& lookUp,
                               const std::vector<std::string>& presentNames) {
    const SettingReader settings(lookUp);
    // Kept, not raised here: the request flow raises it as its first step, with the policy in
    // hand to log it. The first invalid setting in this order is the one named, and its line
    // is written whatever FORMLETTER_LOG says: only the log can say which setting is wrong.
    try {
        // A mistyped name would leave its setting at the default, which may open the form.
        refuseUnknownSettings(presentNames);
        // Before every other setting, so that their faults still show in the site's page.
        errorPagePath = errorPageFromSettings(settings);
        logging = settings.flag(LOG_SETTING, false);
        hosts = settings.text(SMTP_HOSTS_SETTING);
        recipients = settings.text(RECIPIENTS_SETTING);
        redirects = settings.text(REDIRECTS_SETTING);
        traps = settings.text(HONEYPOT_SETTING);
        attachments = attachmentsFromSettings(settings, limits);
        // With files on, the body holds them: 16 MiB of form stays under the 25 MB that large
        // mail providers take once base64 has made it a third larger.
        limits.maxBody =
            settings.size(MAX_BODY_SETTING, attachments.empty() ? FormLimits::DEFAULT_MAX_BODY
                                                                : DEFAULT_MAX_BODY_WITH_FILES);
        limits.maxFields = settings.count(MAX_FIELDS_SETTING, FormLimits::DEFAULT_MAX_FIELDS);
        senderAddress = settings.address(SENDER_SETTING);
        copySettings = copiesFromSettings(settings);
        heloName = settings.hostName(HELO_SETTING);
        origins = settings.text(ORIGINS_SETTING);
        timeoutSeconds = requestTimeoutFromSettings(settings);
        relaySettings = relayFromSettings(settings);
        proofOfWorkCheck = proofOfWorkFromSettings(settings);
        captchaSettings = captchaFromSettings(settings);
        spoolSettings = spoolFromSettings(settings);
        archiveSettings = archiveFromSettings(settings);
        webhookSettings = webhookFromSettings(settings);
        stateSettings = stateFromSettings(settings);
        replySettings = replyFromSettings(
            settings, {proofOfWorkCheck ? &*proofOfWorkCheck : nullptr,
                       captchaSettings ? &*captchaSettings : nullptr, &senderAddress,
                       stateSettings ? &*stateSettings : nullptr});
        contentScanSettings = contentScanFromSettings(settings);
        linkLimit = maxLinksFromSettings(settings);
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

const Relay* OperatorPolicy::relay() const {
    checkSettings();
    return relaySettings ? &*relaySettings : nullptr;
}

const char* OperatorPolicy::sender() const {
    checkSettings();
    return senderAddress.empty() ? nullptr : senderAddress.c_str();
}

const CopySettings& OperatorPolicy::copies() const {
    checkSettings();
    return copySettings;
}

const ProofOfWork* OperatorPolicy::proofOfWork() const {
    checkSettings();
    return proofOfWorkCheck ? &*proofOfWorkCheck : nullptr;
}

const SpoolSettings* OperatorPolicy::spool() const {
    checkSettings();
    return spoolSettings ? &*spoolSettings : nullptr;
}

const ArchiveSettings* OperatorPolicy::archive() const {
    checkSettings();
    return archiveSettings ? &*archiveSettings : nullptr;
}

const WebhookSettings* OperatorPolicy::webhook() const noexcept {
    return webhookSettings ? &*webhookSettings : nullptr;
}

const StateSettings* OperatorPolicy::state() const {
    checkSettings();
    return stateSettings ? &*stateSettings : nullptr;
}

const ReplySettings* OperatorPolicy::reply() const {
    checkSettings();
    return replySettings ? &*replySettings : nullptr;
}

const ContentScanSettings* OperatorPolicy::contentScan() const noexcept {
    return contentScanSettings ? &*contentScanSettings : nullptr;
}

const CaptchaSettings* OperatorPolicy::captcha() const noexcept {
    return captchaSettings ? &*captchaSettings : nullptr;
}

Deadline OperatorPolicy::stepsDeadline(Deadline::Clock::time_point began) const noexcept {
    const int wholeMs = timeoutSeconds * 1000;
    const int margin = std::min(ANSWER_MARGIN_MS, wholeMs / 2);
    return Deadline(began + std::chrono::milliseconds(wholeMs - margin));
}
