// What the site's operator lets a form name. The form chooses the SMTP server, the recipient
// and the redirect target, and anyone can post any form; these optional settings, set in the
// web server's configuration where no visitor can reach them, narrow those choices:
//   FORMLETTER_SMTP_HOSTS   host names or addresses that "SMTP" may name
//   FORMLETTER_RECIPIENTS   addresses, or "*@" + domain, that "To" may name
//   FORMLETTER_REDIRECTS    prefixes that "File" must begin with
// Entries are separated by white space or commas. A setting that is absent or empty leaves
// that field to the form alone; any other value is a list, so one of only separators allows
// nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Gives the value of the setting with this name, or null when it is not set.
using SettingLookup = std::function<const char*(const char* name)>;

inline constexpr const char* SMTP_HOSTS_SETTING = "FORMLETTER_SMTP_HOSTS";
inline constexpr const char* RECIPIENTS_SETTING = "FORMLETTER_RECIPIENTS";
inline constexpr const char* REDIRECTS_SETTING = "FORMLETTER_REDIRECTS";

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

}  // namespace policy

// The three settings of one request, read once through a lookup.
class OperatorPolicy {
public:
    // An empty lookup means no settings at all: every check passes.
    explicit OperatorPolicy(const SettingLookup& lookUp);

    // Each raises CGIException ("Server not allowed.", "Recipient not allowed.",
    // "Redirect target not allowed.") when its setting is in force and the value does not
    // match. The value is never part of the message.
    void checkServer(const char* server) const;
    void checkRecipient(const char* address) const;
    // Checks `location` as the redirect writer will write it: its redirectTarget.
    void checkRedirect(const char* location) const;

private:
    std::string hosts;
    std::string recipients;
    std::string redirects;
};
