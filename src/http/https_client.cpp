/*
 * Makes one HTTP POST over a fresh connection and reads the answer, and parses the URL and proxy
 * texts that such a call starts from. post() connects to the proxy or straight to the server, then
 * exchange() runs in a fixed order: the tunnel if there is a proxy, TLS if the URL asks for it,
 * the request, the answer. One deadline runs through these steps, each wait getting what is left
 * of it. Failures travel as SocketException, and post() puts the server's name before the log
 * detail; parseUrl and parseProxy answer malformed text with nullopt.
 */
#include "http/https_client.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"
#include "http/http_answer.hpp"
#include "net/host_literal.hpp"
#include "net/platform.hpp"
#include "net/socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void raise(const char* inner, const std::string& detail,
                        Failure failure = Failure::badGateway) {
    SocketException error(inner, failure);
    error.setLogDetail(detail.c_str());
    throw error;
}

// exchange() tells a time-out from a TLS error by the kind gatewayTimeout, so a time-out must not
// be raised with the default kind.
[[noreturn]] void raiseTimeOut(const char* where) {
    raise("The answer did not come in time.", std::string("time-out ") + where,
          Failure::gatewayTimeout);
}

// What is left of the time, for one wait; at least 0.
int millisecondsLeft(Clock::time_point deadline) {
    // Rounds up, so a rest of 0.3 ms still gives a wait of 1 ms and 0 means that the deadline has
    // come; a very long rest is capped to fit the int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), INT_MAX)) : 0;
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// A port of 1 to 65535 in decimal digits, or 0.
int portOf(std::string_view digits) noexcept {
    const LeadingDecimal number = leadingDecimal(digits);
    if (number.digits == 0 || number.digits != digits.size() || number.value < 1 ||
        number.value > 65535) {
        return 0;
    }
    return static_cast<int>(number.value);
}

bool isHostByte(char c) noexcept {
    return isDigit(c) || (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') || c == '-' || c == '.' ||
           c == '_';
}

// "host[:port]" into host and port; false when either is not well formed. An IPv6 host is
// kept in its brackets, as the socket layer and the Host line both take it.
bool splitHostPort(std::string_view authority, std::string& host, int& port) {
    // The last colon is taken as the port's. In "a:b:80" the name is then "a:b", whose colon is no
    // host byte, so an IPv6 address without brackets is refused.
    std::size_t hostEnd = authority.rfind(':');
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos ||
            host_literal::bracketedIpv6(authority.substr(0, close + 1)).empty()) {
            return false;
        }
        // For "[::1]:8443" close is 4 and hostEnd becomes 5, the colon after the bracket; for
        // "[::1]" alone it becomes npos, since the colon found above lies inside the address.
        hostEnd = close + 1 == authority.size() ? std::string_view::npos : close + 1;
        if (hostEnd != std::string_view::npos && authority[hostEnd] != ':') {
            return false;
        }
    } else if (!std::all_of(authority.begin(),
                            authority.begin() + std::min(hostEnd, authority.size()), isHostByte)) {
        return false;
    }
    const std::string_view name = authority.substr(0, hostEnd);
    if (name.empty()) {
        return false;
    }
    // Without a port in the text the caller's value stays, which is how parseUrl's default gets
    // through.
    if (hostEnd != std::string_view::npos) {
        port = portOf(authority.substr(hostEnd + 1));
        if (port == 0) {
            return false;
        }
    }
    host = name;
    return true;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape that is cut short or not hexadecimal stays as it stands. "%40" gives 4 * 16 +
        // 0 = 64, an at sign.
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
            hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool dottedAddress(std::string_view text, std::uint32_t& address) {
    const std::string copy(text);
    return platform::parseDottedAddress(copy.c_str(), address);
}

// Reads the bytes in memory order, first octet highest, so the result does not depend on the
// machine's byte order and a prefix mask covers the leading octets.
std::uint32_t hostOrder(std::uint32_t networkOrder) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&networkOrder);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Whether one no-proxy entry covers the host: by address range, by the same name or by a parent
// domain. A range takes only a host written as a dotted address; a name is not looked up. Leading
// dots are dropped, so ".example.com" covers example.com itself too.
bool entryTakes(std::string_view entry, std::string_view host) {
    while (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    if (!entry.empty() && entry.back() == '.') {
        entry.remove_suffix(1);
    }
    if (entry.empty()) {
        return false;
    }
    const std::size_t slash = entry.find('/');
    std::uint32_t hostAddress = 0;
    std::uint32_t entryAddress = 0;
    if (slash != std::string_view::npos) {
        const LeadingDecimal bits = leadingDecimal(entry.substr(slash + 1));
        if (bits.digits == 0 || bits.digits != entry.size() - slash - 1 || bits.value > 32 ||
            !dottedAddress(entry.substr(0, slash), entryAddress) ||
            !dottedAddress(host, hostAddress)) {
            return false;
        }
        const std::uint32_t mask =
            bits.value == 0 ? 0 : ~std::uint32_t{0} << (32 - static_cast<int>(bits.value));
        return (hostOrder(hostAddress) & mask) == (hostOrder(entryAddress) & mask);
    }
    if (equalIgnoringCase(entry, host)) {
        return true;
    }
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           equalIgnoringCase(host.substr(host.size() - entry.size()), entry);
}

// Everything the socket layer raises names the server in its log detail already; what this
// client adds says what it was doing.
void sendAll(Socket& socket, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        // The socket may take only part of the bytes; the rest waits until it can be written again
        // or the deadline passes.
        const int sent = socket.send(bytes.data(), size);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        if (!bytes.empty() && !socket.waitWritable(millisecondsLeft(deadline))) {
            raiseTimeOut("sending the request");
        }
    }
}

// The proxy's answer to CONNECT: its head only, since the tunnel's bytes follow it.
void openTunnel(Socket& socket, const https::Url& url, const https::Proxy& proxy,
                Clock::time_point deadline) {
    const std::string authority = url.host + ":" + std::to_string(url.port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!proxy.authorization.empty()) {
        request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
    }
    request += "\r\n";
    sendAll(socket, request, deadline);
    std::string head;
    char byte = 0;
    // One byte at a time: whatever follows the head is the server's TLS, not the proxy's.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (head.size() > HttpAnswerReader::MAX_HEAD_SIZE) {
            raise("The proxy refused the tunnel.", "the proxy's answer is too large");
        }
        if (socket.receiveAvailable(&byte, 1, millisecondsLeft(deadline)) == 0) {
            raiseTimeOut("waiting for the proxy");
        }
        head += byte;
    }
    // Any 2xx code opens the tunnel. The size test guards the indexes up to 11, since a head of
    // four bytes can already end the loop.
    const bool ok = head.size() >= 12 && head.compare(0, 7, "HTTP/1.") == 0 && head[8] == ' ' &&
                    head[9] == '2' && isDigit(head[10]) && isDigit(head[11]);
    if (!ok) {
        raise("The proxy refused the tunnel.",
              "the proxy " + proxy.host + ":" + std::to_string(proxy.port) + " answered " +
                  head.substr(0, std::min<std::size_t>(head.find('\r'), 64)));
    }
}

https::Answer readAnswer(Socket& socket, std::size_t maxBody, Clock::time_point deadline) {
    HttpAnswerReader reader(maxBody);
    char buffer[16 * 1024];
    while (!reader.complete()) {
        int got = 0;
        try {
            // Only the receive stands in the try block: take() raises SocketException too, and in
            // here a malformed answer would be treated as the server's close.
            got = socket.receiveAvailable(buffer, sizeof buffer, millisecondsLeft(deadline));
        } catch (const SocketException&) {
            // Closed or failed, the stream ends here: the reader tells whether that is early.
            reader.ended();
            break;
        }
        if (got == 0) {
            raiseTimeOut("waiting for the answer");
        }
        reader.take(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    return {reader.status(), reader.body()};
}

// Everything after the connection is made: the tunnel, TLS, the request and the answer.
https::Answer exchange(Socket& socket, const https::Post& request) {
    // A proxy is asked for a tunnel even for plain http, so the request below is the same with or
    // without one.
    if (request.proxy) {
        openTunnel(socket, request.url, *request.proxy, request.deadline);
    }
    try {
        if (request.url.tls &&
            !socket.startTLSBy(request.url.host.c_str(), request.caFile, request.deadline)) {
            raiseTimeOut("in the TLS handshake");
        }
    } catch (const SocketException& error) {
        // A time-out raised in the block above keeps its kind and text; other failures become one
        // TLS error with the socket's own account of it.
        if (error.failure() == Failure::gatewayTimeout) {
            throw;
        }
        raise("Starting TLS.", "TLS: " + socket.tlsFailure());
    }
    // The Host line leaves out the scheme's default port, 443 under TLS and 80 without; port 8443
    // is written out as host:8443.
    const std::string authority = request.url.port == (request.url.tls ? 443 : 80)
                                      ? request.url.host
                                      : request.url.host + ":" + std::to_string(request.url.port);
    // extraHeaders goes in as it is, so each of its lines must end in CR LF, or it would run into
    // the Connection line.
    std::string head =
        "POST " + request.url.target + " HTTP/1.1\r\nHost: " + authority +
        "\r\nContent-Type: " + std::string(request.contentType) +
        "\r\nContent-Length: " + std::to_string(request.body.size()) +
        "\r\nAccept: application/json\r\nUser-Agent: " + std::string(request.userAgent) + "\r\n" +
        std::string(request.extraHeaders) + "Connection: close\r\n\r\n";
    head += request.body;
    sendAll(socket, head, request.deadline);
    https::Answer answer = readAnswer(socket, request.maxAnswerBody, request.deadline);
    socket.disconnect();
    return answer;
}

}  // namespace

namespace https {

std::optional<Url> parseUrl(std::string_view text, UrlRules rules) {
    const auto startsWith = [text](std::string_view scheme) {
        return text.size() >= scheme.size() &&
               equalIgnoringCase(text.substr(0, scheme.size()), scheme);
    };
    const bool secure = startsWith("https://");
    if (!secure && !(rules.plainHttp && startsWith("http://"))) {
        return std::nullopt;
    }
    const std::string_view scheme = secure ? "https://" : "http://";
    // Host and target are copied into the request's head, where a space or a line end would break
    // its lines. Bytes beyond ASCII must come percent-encoded, and a fragment has no place in a
    // request.
    for (const char c : text) {
        if (c <= ' ' || c > '~' || c == '#') {
            return std::nullopt;
        }
    }
    std::string_view rest = text.substr(scheme.size());
    const std::size_t end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, end);
    Url url;
    url.tls = secure;
    url.port = rules.defaultPort != 0 ? rules.defaultPort : secure ? 443 : 80;
    if (authority.find('@') != std::string_view::npos ||
        !splitHostPort(authority, url.host, url.port)) {
        return std::nullopt;
    }
    if (end != std::string_view::npos) {
        const std::string_view target = rest.substr(end);
        // A query without a path asks for the root.
        url.target.assign(target.front() == '?' ? 1 : 0, '/');
        url.target += target;
    }
    return url;
}

std::optional<Proxy> parseProxy(std::string_view text) {
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        if (!equalIgnoringCase(text.substr(0, schemeEnd), "http")) {
            return std::nullopt;
        }
        text.remove_prefix(schemeEnd + 3);
    }
    if (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    Proxy proxy;
    // The last at sign splits, so one left unescaped in the password stays with the credentials:
    // "u:p@x@proxy:3128" gives "u:p@x".
    const std::size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        proxy.authorization = "Basic " + base64::encoded(percentDecoded(text.substr(0, at)));
        text.remove_prefix(at + 1);
    }
    if (!splitHostPort(text, proxy.host, proxy.port)) {
        return std::nullopt;
    }
    return proxy;
}

bool bypassesProxy(std::string_view noProxy, std::string_view host) noexcept {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    // The star is special only as the whole list; entryTakes gives it no meaning of its own.
    if (trimBlanks(noProxy) == "*") {
        return true;
    }
    return anyListEntry(noProxy,
                        [host](std::string_view entry) { return entryTakes(entry, host); });
}

Answer post(const Post& request) {
    // The socket goes to the proxy when there is one, while the errors below name the server. A
    // deadline already passed still gives the connect 1 ms, not 0.
    const std::string& host = request.proxy ? request.proxy->host : request.url.host;
    const int port = request.proxy ? request.proxy->port : request.url.port;
    // The connect's own errors name the server already.
    Socket socket(host.c_str(), port, std::max(1, millisecondsLeft(request.deadline)));
    const std::string server = request.url.host + ":" + std::to_string(request.url.port);
    try {
        return exchange(socket, request);
    } catch (const SocketException& error) {
        const char* detail = error.logDetail();
        // Raises a copy in which only the log detail is set anew, so that a time-out still reaches
        // the caller as one.
        SocketException named(error);
        named.setLogDetail((server + ": " + (detail ? detail : "the connection failed")).c_str());
        throw named;
    }
}

}  // namespace https
