// What the site's operator lets a form name, and how the program works for the site. The form
// chooses the SMTP server, the recipient and the redirect target, and anyone can post any form;
// these optional settings, set in the web server's configuration where no visitor can reach
// them, narrow those choices:
//   FORMLETTER_SMTP_HOSTS   host names or addresses that "SMTP" may name
//   FORMLETTER_RECIPIENTS   addresses, or "*@" + domain, that "To" may name
//   FORMLETTER_REDIRECTS    prefixes that "File" must begin with
//   FORMLETTER_RELAY, _RELAY_TLS, _RELAY_USER, _RELAY_PASSWORD_FILE, _RELAY_CA
//                           the one server every mail goes to, and how
//                           (settings/relay_settings.hpp)
// Entries are separated by white space or commas. A setting that is absent or empty leaves
// that field to the form alone; any other value is a list, so one of only separators allows
// nothing. The operator's other settings:
//   FORMLETTER_HONEYPOT     names of trap fields: a form that fills one in is not mailed
//   FORMLETTER_LOG          a flag: one line on standard error for each failed request
//   FORMLETTER_MAX_BODY     a size: bytes the body may hold before its first line feed (8 MiB)
//   FORMLETTER_MAX_FIELDS   a count: fields the body may hold (1000)
//   FORMLETTER_SENDER       one address, for the envelope and From; the form's "From" then
//                           goes into Reply-To
//   FORMLETTER_CC, _BCC     addresses that get a copy of every mail
//                           (settings/copy_settings.hpp)
//   FORMLETTER_HELO         a host name: the name given in HELO or EHLO and in the
//                           Message-ID (the system's host name)
//   FORMLETTER_ORIGINS      origins whose pages may post, and read the answer from script
//                           (checks/origins.hpp)
//   FORMLETTER_TIMEOUT      seconds, 1 to 3600, that the whole request may take (50): every
//                           lookup, connect, TLS handshake, the CAPTCHA check and each SMTP
//                           reply waits at most what is left of it
//   FORMLETTER_POW_KEY_FILE, _POW_SPENT, _POW_COST, _POW_MINUTES
//                           the proof-of-work check (settings/proof_of_work_settings.hpp)
//   FORMLETTER_ATTACHMENTS  extensions of the files a form may attach (none: a file is
//                           refused); with it the body may hold 16 MiB unless MAX_BODY says
//   FORMLETTER_MAX_FILE     bytes one file may hold (10 MiB)
//   FORMLETTER_MAX_FILES    files one form may carry (5)
//   FORMLETTER_CAPTCHA, _CAPTCHA_SECRET_FILE and the rest, with HTTPS_PROXY and NO_PROXY
//                           the CAPTCHA check (checks/captcha.hpp)
//   FORMLETTER_SPOOL, _SPOOL_MAX, _SPOOL_DAYS
//                           where a mail waits when the server cannot take it now
//   FORMLETTER_ARCHIVE, _ARCHIVE_DAYS
//                           a Maildir with a copy of every mail (settings/spool_settings.hpp)
//   FORMLETTER_WEBHOOK_URL, _WEBHOOK_FORMAT, _WEBHOOK_SECRET_FILE, _WEBHOOK_CA
//                           where each submission is posted too (settings/webhook_settings.hpp)
//   FORMLETTER_STATE, _RATE_LIMIT, _RATE_LIMIT_SITE
//                           where records are kept between requests, and the rate limits
//                           (settings/state_settings.hpp)
//   FORMLETTER_REPLY_FILE, _REPLY_LIMIT, _REPLY_NOT_TO
//                           the reply to the visitor (settings/reply_settings.hpp)
//   FORMLETTER_SPAMD, _RSPAMD, _SPAM_SCORE, _SPAM_ACTION, _MAX_LINKS and the rest
//                           the content scan (settings/content_scan_settings.hpp)
//   FORMLETTER_ERROR_PAGE   an HTML file that every error page is shown in
//                           (settings/error_page_settings.hpp)
// Every setting is read here, once, each group through its own reader (settings/*_settings.hpp)
// and each value through the reader of its kind (settings/setting_reader.hpp); an invalid value
// is kept and raised as the request's first step, with its name in the log. The checks that
// hold a form against these settings are in checks/.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.hpp"
#include "base/errors.hpp"
#include "cgi/form_limits.hpp"
#include "mail/relay.hpp"
#include "settings/captcha_settings.hpp"
#include "settings/content_scan_settings.hpp"
#include "settings/copy_settings.hpp"
#include "settings/error_page_settings.hpp"
#include "settings/policy_settings.hpp"
#include "settings/proof_of_work_settings.hpp"
#include "settings/reply_settings.hpp"
#include "settings/setting_reader.hpp"
#include "settings/spool_settings.hpp"
#include "settings/state_settings.hpp"
#include "settings/webhook_settings.hpp"

// The whole request's time when FORMLETTER_TIMEOUT is not set, and the most it may say: under
// the 60 seconds after which nginx and Apache give up on a silent program.
inline constexpr int DEFAULT_REQUEST_TIMEOUT_S = 50;
inline constexpr int MAX_REQUEST_TIMEOUT_S = 3600;
// The part of the request's time kept for writing the page and the log line, so that they
// go out before the web server gives up: 1 second, or half of a time of 2 seconds or less.
inline constexpr int ANSWER_MARGIN_MS = 1000;

// The operator's settings for one request, read once through a lookup, before the form.
class OperatorPolicy {
public:
    // An empty lookup means no settings at all: every check passes, the default limits hold.
    // `presentNames`: the names of the FORMLETTER_* variables that are set, each of which must
    // be a known setting (settings/known_settings.hpp); an unknown one is the first invalid
    // setting, whatever else is wrong. Never raises a settings error: checkSettings() does.
    explicit OperatorPolicy(const SettingLookup& lookUp,
                            const std::vector<std::string>& presentNames = {});

    // Raises the settings error of the first invalid setting (settings/setting_reader.hpp),
    // if any; the request flow calls it first, before the form is read.
    void checkSettings() const;

    // What a reader of the form may take in. Without FORMLETTER_ATTACHMENTS it takes no file.
    const FormLimits& formLimits() const noexcept { return limits; }
    // Whether each failed request writes its line to the operator's log: as FORMLETTER_LOG
    // says, and always when a setting is invalid, so that its error names it.
    bool logsFailures() const noexcept { return logging; }

    // The lists, as set; empty when absent. checks/ holds a form against them.
    const std::string& serverList() const noexcept { return hosts; }
    const std::string& recipientList() const noexcept { return recipients; }
    const std::string& redirectList() const noexcept { return redirects; }
    const std::string& trapList() const noexcept { return traps; }
    const std::string& originList() const noexcept { return origins; }
    // The extensions of the files a form may attach; empty: none.
    const std::string& attachmentList() const noexcept { return attachments; }

    // The operator's relay, or null when none is set: the form's "SMTP" is then not used.
    // Raises the settings error when any setting is invalid.
    const Relay* relay() const;

    // The address FORMLETTER_SENDER names, or null when it is absent or empty. Raises the
    // settings error when any setting is invalid.
    const char* sender() const;

    // The addresses FORMLETTER_CC and FORMLETTER_BCC name, none when absent. Raises the
    // settings error when any setting is invalid.
    const CopySettings& copies() const;

    // The name FORMLETTER_HELO gives this host in HELO, EHLO and the Message-ID, or empty
    // when it is absent or empty: the system's host name then.
    const std::string& greetingName() const noexcept { return heloName; }

    // The moment by which every step of a request that began at `began` must be over:
    // FORMLETTER_TIMEOUT after it, less the answer's margin.
    Deadline stepsDeadline(Deadline::Clock::time_point began) const noexcept;

    // Whether FORMLETTER_ORIGINS is set: every request must then come from a listed origin.
    bool checksOrigins() const noexcept { return !origins.empty(); }

    // The proof-of-work check, or null when FORMLETTER_POW_KEY_FILE is not set: every form
    // must then carry a solved challenge. Raises the settings error when any setting is invalid.
    const ProofOfWork* proofOfWork() const;

    // The spool, or null when FORMLETTER_SPOOL is not set: a mail that cannot be handed over
    // then fails the request. Raises the settings error when any setting is invalid.
    const SpoolSettings* spool() const;

    // The archive, or null when FORMLETTER_ARCHIVE is not set. Raises the settings error when
    // any setting is invalid.
    const ArchiveSettings* archive() const;

    // The state kept between requests, with the rate limits, or null when FORMLETTER_STATE is
    // not set. Raises the settings error when any setting is invalid.
    const StateSettings* state() const;

    // The reply to the visitor, or null when FORMLETTER_REPLY_FILE is not set. Raises the
    // settings error when any setting is invalid.
    const ReplySettings* reply() const;

    // The CAPTCHA check, or null when none is set. Its settings are checked with the others
    // (checkSettings()).
    const CaptchaSettings* captcha() const noexcept;

    // The webhook, or null when FORMLETTER_WEBHOOK_URL is not set. Its settings are checked
    // with the others (checkSettings()).
    const WebhookSettings* webhook() const noexcept;
    // The content scan, or null when no scanner is set; and the most links a form may carry,
    // or none. Both are checked with the others (checkSettings()).
    const ContentScanSettings* contentScan() const noexcept;
    std::optional<std::uint64_t> maxLinks() const noexcept { return linkLimit; }

    // The path of the operator's error page, or empty when none is set. Read apart from the
    // other settings, so that it holds when another setting is invalid (the page then shows
    // that error in the site's look); empty when it is itself invalid or a name that is no
    // setting is set, since those are raised before it is read.
    const std::string& errorPage() const noexcept { return errorPagePath; }

private:
    std::string hosts;
    std::string recipients;
    std::string redirects;
    std::string traps;
    bool logging = false;
    FormLimits limits;
    std::optional<Relay> relaySettings;
    std::string senderAddress;
    CopySettings copySettings;
    std::string heloName;
    std::string origins;
    int timeoutSeconds = DEFAULT_REQUEST_TIMEOUT_S;
    std::optional<ProofOfWork> proofOfWorkCheck;
    std::string attachments;
    std::optional<CaptchaSettings> captchaSettings;
    std::optional<SpoolSettings> spoolSettings;
    std::optional<ArchiveSettings> archiveSettings;
    std::optional<WebhookSettings> webhookSettings;
    std::optional<StateSettings> stateSettings;
    std::optional<ReplySettings> replySettings;
    std::optional<ContentScanSettings> contentScanSettings;
    std::optional<std::uint64_t> linkLimit;
    std::string errorPagePath;
    // The first invalid setting's error, kept until checkSettings() raises it.
    std::exception_ptr invalidSetting;
};
