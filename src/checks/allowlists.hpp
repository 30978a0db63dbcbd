// What a form may name when the operator narrows it: the SMTP server (FORMLETTER_SMTP_HOSTS),
// the recipient (FORMLETTER_RECIPIENTS) and the redirect target (FORMLETTER_REDIRECTS). A list
// that is not set leaves that field to the form alone. All of these need only the form and the
// settings, so they run before any connection is made.
#pragma once

#include <string_view>

class OperatorPolicy;

namespace policy {

// True when `host` equals an entry of `list` whole, ignoring ASCII letter case. Nothing is
// normalised: "example.org.", "127.1" and "[0::1]" match only entries written that way.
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

// Each raises CGIException ("Server not allowed.", "Recipient not allowed.", "Redirect target
// not allowed.", 403) when its setting is in force and the value does not match. The value is
// never part of the message.
void checkServer(const OperatorPolicy& policy, const char* server);
void checkRecipient(const OperatorPolicy& policy, const char* address);
// Checks `location` as the redirect writer will write it: its redirectTarget.
void checkRedirect(const OperatorPolicy& policy, const char* location);
