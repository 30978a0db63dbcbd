// What the site's operator lets a form name, and how the program works for the site. The form
// chooses the SMTP server, the recipient and the redirect target, and anyone can post any form;
// these optional settings, set in the web server's configuration where no visitor can reach
// them, narrow those choices:
//   FORMLETTER_SMTP_HOSTS   host names or addresses that "SMTP" may name
//   FORMLETTER_RECIPIENTS   addresses, or "*@" + domain, that "To" may name
//   FORMLETTER_REDIRECTS    prefixes that "File" must begin with
//   FORMLETTER_RELAY, _RELAY_TLS, _RELAY_USER, _RELAY_PASSWORD_FILE, _RELAY_CA
//                           the one server every mail goes to, and how (request/relay_settings.hpp)
// Entries are separated by white space or commas. A setting that is absent or empty leaves
// that field to the form alone; any other value is a list, so one of only separators allows
// nothing. The operator's other settings:
//   FORMLETTER_HONEYPOT     names of trap fields: a form that fills one in is not mailed
//   FORMLETTER_LOG          a flag: one line on standard error for each failed request
//   FORMLETTER_MAX_BODY     a size: bytes the body may hold before its first line feed (8 MiB)
//   FORMLETTER_MAX_FIELDS   a count: fields the body may hold (1000)
//   FORMLETTER_SENDER       one address, for the envelope and From; the form's "From" then
//                           goes into Reply-To
//   FORMLETTER_HELO         a host name: the name given in HELO or EHLO and in the
//                           Message-ID (the system's host name)
//   FORMLETTER_ORIGINS      origins whose pages may post, and read the answer from script
//                           (request/origins.hpp)
//   FORMLETTER_POW_KEY_FILE, _POW_SPENT, _POW_COST, _POW_MINUTES
//                           the proof-of-work check (request/proof_of_work_settings.hpp)
//   FORMLETTER_ATTACHMENTS  extensions of the files a form may attach (none: a file is
//                           refused); with it the body may hold 16 MiB unless MAX_BODY says
//   FORMLETTER_MAX_FILE     bytes one file may hold (10 MiB)
//   FORMLETTER_MAX_FILES    files one form may carry (5)
//   FORMLETTER_CAPTCHA, _CAPTCHA_SECRET_FILE and the rest, with HTTPS_PROXY and NO_PROXY
//                           the CAPTCHA check (request/captcha.hpp)
// Every setting is read here, once, through the reader of its kind (request/setting_reader.hpp);
// an invalid value is kept and raised as the request's first step, with its name in the log.
// A new setting gets its name below, one line in the constructor with the reader of its kind,
// and its rows in README.md's settings table and in docs/policy.md.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "cgi/form_limits.hpp"
#include "mail/relay.hpp"
#include "request/captcha.hpp"
#include "request/setting_reader.hpp"

class ArgumentList;
struct FormFile;
#include "request/proof_of_work.hpp"

inline constexpr const char* SMTP_HOSTS_SETTING = "FORMLETTER_SMTP_HOSTS";
inline constexpr const char* RECIPIENTS_SETTING = "FORMLETTER_RECIPIENTS";
inline constexpr const char* REDIRECTS_SETTING = "FORMLETTER_REDIRECTS";
inline constexpr const char* HONEYPOT_SETTING = "FORMLETTER_HONEYPOT";
inline constexpr const char* LOG_SETTING = "FORMLETTER_LOG";
inline constexpr const char* MAX_BODY_SETTING = "FORMLETTER_MAX_BODY";
inline constexpr const char* MAX_FIELDS_SETTING = "FORMLETTER_MAX_FIELDS";
inline constexpr const char* RELAY_SETTING = "FORMLETTER_RELAY";
inline constexpr const char* RELAY_TLS_SETTING = "FORMLETTER_RELAY_TLS";
inline constexpr const char* RELAY_USER_SETTING = "FORMLETTER_RELAY_USER";
inline constexpr const char* RELAY_PASSWORD_FILE_SETTING = "FORMLETTER_RELAY_PASSWORD_FILE";
inline constexpr const char* RELAY_CA_SETTING = "FORMLETTER_RELAY_CA";
inline constexpr const char* SENDER_SETTING = "FORMLETTER_SENDER";
inline constexpr const char* HELO_SETTING = "FORMLETTER_HELO";
inline constexpr const char* ORIGINS_SETTING = "FORMLETTER_ORIGINS";
inline constexpr const char* ATTACHMENTS_SETTING = "FORMLETTER_ATTACHMENTS";
inline constexpr const char* MAX_FILE_SETTING = "FORMLETTER_MAX_FILE";
inline constexpr const char* MAX_FILES_SETTING = "FORMLETTER_MAX_FILES";

inline constexpr std::uint64_t DEFAULT_MAX_BODY_WITH_FILES = 16 * 1024 * 1024;
inline constexpr std::uint64_t DEFAULT_MAX_FILE_BYTES = 10 * 1024 * 1024;
inline constexpr std::uint64_t DEFAULT_MAX_FILES = 5;

namespace policy {

// True when `host` equals an entry of `list` whole, ignoring ASCII letter case. Nothing is
// normalised: "example.org." and "127.1" match only entries written that way.
bool hostIsListed(std::string_view list, std::string_view host) noexcept;

// True when `address` equals an entry of `list`: its local part byte for byte and its domain
// (after the last '@') ignoring ASCII letter case. An entry "*@" + domain takes a plain local
// part of that exact domain (no subdomains): ASCII letters, digits and . _ + - = only, not
// beginning or ending with '.', no "..", so the address holds one '@' and no route ('%', '!',
// "@host:") that would have the domain's mail server relay it elsewhere.
bool recipientIsListed(std::string_view list, std::string_view address) noexcept;

// True when `location` begins, byte for byte, with an entry of `list`. Pass the location as
// it will be written (redirectTarget in cgi/reply.hpp). A prefix that is a path ("/", "/forms/")
// never admits a location that a browser reads as another host ("//host", "/\host", tabs ignored).
bool redirectIsListed(std::string_view list, std::string_view location) noexcept;

// True when `name` equals an entry of `list` whole, byte for byte, as field names compare.
bool nameIsListed(std::string_view list, std::string_view name) noexcept;

// True when `extension` equals an entry of `list` whole, ignoring ASCII letter case.
bool extensionIsListed(std::string_view list, std::string_view extension) noexcept;

}  // namespace policy

// The operator's settings for one request, read once through a lookup, before the form.
class OperatorPolicy {
public:
    // An empty lookup means no settings at all: every check passes, the default limits hold.
    // Never raises a settings error: checkSettings() does.
    explicit OperatorPolicy(const SettingLookup& lookUp);

    // Raises the settings error of the first invalid setting (request/setting_reader.hpp),
    // if any; the request flow calls it first, before the form is read.
    void checkSettings() const;

    // What a reader of the form may take in. Without FORMLETTER_ATTACHMENTS it takes no file.
    const FormLimits& formLimits() const noexcept { return limits; }
    // Whether each failed request writes its line to the operator's log: as FORMLETTER_LOG
    // says, and always when a setting is invalid, so that its error names it.
    bool logsFailures() const noexcept { return logging; }

    // Whether `name` is one of the operator's trap fields, which never go into the mail.
    bool isTrapField(const char* name) const noexcept;
    // The name of the first trap field that the form fills in (any occurrence with a value
    // other than empty), or null when it fills in none.
    const char* filledTrap(const ArgumentList& form) const noexcept;

    // The operator's relay, or null when none is set: the form's "SMTP" is then not used.
    // Raises the settings error when any setting is invalid.
    const Relay* relay() const;

    // Each raises CGIException ("Server not allowed.", "Recipient not allowed.",
    // "Redirect target not allowed.") when its setting is in force and the value does not
    // match. The value is never part of the message.
    void checkServer(const char* server) const;
    void checkRecipient(const char* address) const;
    // Checks `location` as the redirect writer will write it: its redirectTarget.
    void checkRedirect(const char* location) const;

    // The address FORMLETTER_SENDER names, or null when it is absent or empty. Raises the
    // settings error when any setting is invalid; for this one, "A SMTP error happened: Invalid
    // address.", an internal failure, since the setting is the host's, not the form's.
    const char* sender() const;

    // The name FORMLETTER_HELO gives this host in HELO, EHLO and the Message-ID, or empty
    // when it is absent or empty: the system's host name then.
    const std::string& greetingName() const noexcept { return heloName; }

    // Whether FORMLETTER_ORIGINS is set: every request must then come from a listed origin.
    bool checksOrigins() const noexcept { return !origins.empty(); }
    // The origin a request shows, when it is listed: its Origin header's text as sent, or,
    // without that header, the origin of its Referer. Raises CGIException "Origin not
    // allowed." (403) when it shows neither, shows "null", or an origin that is not listed;
    // and the settings error (500, the entry's fault in the log) when an entry of the list is
    // not an origin. Only called when checksOrigins().
    std::string allowedOrigin(const char* origin, const char* referer) const;
    // Raises the settings error when any setting is invalid; for the attachment settings,
    // "A CGI error happened: The attachment settings are not valid." (500), its log
    // detail naming the setting and the entry, when FORMLETTER_ATTACHMENTS lists an extension
    // that attachment_check.hpp does not know or never attaches, or a limit is not a number.
    void checkAttachmentSettings() const;
    // The Content-Type of a file that passes FORMLETTER_ATTACHMENTS; raises as
    // attachments::contentTypeOf does.
    std::string_view attachmentTypeOf(const FormFile& file) const;

    // The proof-of-work check, or null when FORMLETTER_POW_KEY_FILE is not set: every form
    // must then carry a solved challenge. Raises the settings error when its settings are
    // invalid (request/proof_of_work_settings.hpp).
    const ProofOfWork* proofOfWork() const;

    // The CAPTCHA check, or null when none is set (request/captcha.hpp). Its settings are
    // checked with the others (checkSettings()).
    const CaptchaSettings* captcha() const noexcept;
    // Whether `name` stays out of the mail as a CAPTCHA's token field.
    bool isTokenField(const char* name) const noexcept;

private:
    void readAttachmentSettings(const SettingReader& settings);

    std::string hosts;
    std::string recipients;
    std::string redirects;
    std::string traps;
    bool logging = false;
    FormLimits limits;
    std::optional<Relay> relaySettings;
    std::string senderAddress;
    std::string heloName;
    std::string origins;
    std::optional<ProofOfWork> proofOfWorkCheck;
    std::string attachmentList;
    std::optional<CaptchaSettings> captchaSettings;
    // The first invalid setting's error, kept until checkSettings() raises it.
    std::exception_ptr invalidSetting;
};
