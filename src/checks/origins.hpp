// Which sites' pages may post to this program: FORMLETTER_ORIGINS, a list of origins as a
// browser writes them in its Origin header ("https://www.example.org", "http://localhost:8080"),
// separated by white space or commas. A browser names the page's origin in every cross-site
// POST and in most same-site ones; a bot can name any origin it likes, so this keeps other
// sites' pages from posting through a visitor's browser, not bots from posting.
#pragma once

#include <string>
#include <string_view>

class OperatorPolicy;

namespace origins {

// Why `entry` is not an origin, or null when it is one: a scheme (a letter, then letters,
// digits, '+', '-' or '.'), "://", a host (ASCII letters, digits, '-' and '.', or an IPv6
// address in brackets) and optionally ':' and a port of 1 to 65535. No path, not even "/",
// no user, no '*': a browser never sends any of these, so such an entry could never match.
const char* whyNotOrigin(std::string_view entry) noexcept;

// The origin of a Referer's URL: its scheme, "://" and its authority, up to the first '/', '?'
// or '#', when that is an origin (whyNotOrigin) whose port has no leading zero. Empty when the
// text has no "://" after a scheme, or when URL parsers could read its origin in more than one
// way: the authority holds user information ('@') or a backslash, or the text holds a space or
// another control byte anywhere.
std::string originOfReferer(std::string_view referer);

// True when `origin` equals an entry of `list` whole, ignoring ASCII letter case (scheme and
// host have none). "null", which a browser sends for a sandboxed or local page, never matches.
bool isListed(std::string_view list, std::string_view origin) noexcept;

}  // namespace origins

// The origin a request shows, when it is listed: its Origin header's text as sent, or,
// without that header, the origin of its Referer. Raises CGIException "Origin not allowed."
// (403), its log detail naming the origin shown or that none was, when it shows neither, shows
// "null", or an origin that is not listed; and the settings
// error (500, the entry's fault in the log) when an entry of the list is not an origin. Only
// called when policy.checksOrigins().
std::string allowedOrigin(const OperatorPolicy& policy, const char* origin, const char* referer);
