// A small HTTPS client for one POST and its answer, over this program's own socket and TLS:
// the server's certificate and name are checked as for the relay, against the system's store
// or a PEM file, and nothing turns that off (only a URL that says plain http:// goes without). The
// request is HTTP/1.1 with Connection: close. It may go through an HTTP proxy with CONNECT, as curl
// does for HTTPS_PROXY; the caller reads the settings and says which proxy, if any. It knows
// nothing of what it posts.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace https {

// Where a request goes: "https://" host [":" port] [path] ["?" query]; the target is the path
// and query, "/" when there is none. `tls` false: plain "http://", for a service that the
// caller has judged near enough to go without (its own host or network).
struct Url {
    std::string host;
    int port = 443;
    std::string target = "/";
    // False only for an http:// URL, which parseUrl gives when asked to: the request then
    // goes in the clear, for a local service on loopback that speaks no TLS.
    bool tls = true;
};

// What parseUrl takes beyond https://: `plainHttp` takes http:// too; `defaultPort`, when not
// 0, is the port of a URL that names none, in place of the scheme's (443, 80).
struct UrlRules {
    bool plainHttp = false;
    int defaultPort = 0;
};

// The URL that `text` spells, or nothing for another scheme, a user part, a fragment, an empty
// host, a port outside 1 to 65535, or a byte that a request line cannot carry (space, control
// bytes, bytes above 0x7E). An IPv6 host is taken in brackets ("https://[2001:db8::1]:8443/")
// and kept in them; brackets around anything but IPv6 address text are refused.
// `rules` may take http:// and another default port.
std::optional<Url> parseUrl(std::string_view text, UrlRules rules = {});

// An HTTP proxy, as HTTPS_PROXY names it: ["http://"] [user [":" password] "@"] host
// [":" port] ["/"], port 1080 when none is given, as curl takes it. The user part becomes a
// Proxy-Authorization: Basic line, its %XX escapes undone.
struct Proxy {
    std::string host;
    int port = 1080;
    std::string authorization;  // "Basic ..." or empty
};

// The proxy that `text` names, or nothing when it names none this client can use (an https://
// or socks proxy among them).
std::optional<Proxy> parseProxy(std::string_view text);

// Whether a NO_PROXY list exempts `host` from the proxy, as curl reads it: entries separated
// by commas (and blanks); "*" alone exempts every host; an entry matches the host itself or
// any name below it ("example.org" and ".example.org" both take www.example.org), letter case
// aside, a trailing dot on either ignored; a dotted IPv4 entry with "/bits" takes the
// addresses of that network, without it only that address.
bool bypassesProxy(std::string_view noProxy, std::string_view host) noexcept;

struct Post {
    Url url;
    std::string_view contentType;
    std::string_view body;
    const char* caFile = nullptr;  // null: the system's store
    const Proxy* proxy = nullptr;  // null: straight to the server
    std::chrono::steady_clock::time_point deadline;
    std::size_t maxAnswerBody = 64 * 1024;
    // Header lines beyond the client's own, each ended by CR LF; the caller keeps them free
    // of anything a visitor sent.
    std::string_view extraHeaders;
    std::string_view userAgent = "formletter";
};

struct Answer {
    int status = 0;
    std::string body;
};

// Posts and reads the whole answer, whatever its status, all before `deadline`. Raises
// SocketException: a bad gateway when the server or proxy cannot be resolved or reached, TLS
// fails ("Starting TLS."), the proxy refuses the tunnel ("The proxy refused the tunnel."),
// the connection fails, or the answer is not valid HTTP, too large or cut short (as
// HttpAnswerReader raises); Failure::gatewayTimeout ("The answer did not come in time.", or
// the connect's own) when the deadline passes. The log detail says what went wrong and where,
// and never holds the body that was sent.
Answer post(const Post& request);

}  // namespace https
