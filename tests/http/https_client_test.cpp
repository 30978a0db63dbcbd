#include "http/https_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "http/http_answer.hpp"
#include "support/error_texts.hpp"

namespace {

TEST(HttpsClient, AnEndpointIsAnHttpsUrlWithAHost) {
    struct Case {
        const char* text;
        const char* host;  // null: refused
        int port;
        const char* target;
    };
    const Case cases[] = {
        {"https://challenges.cloudflare.com/turnstile/v0/siteverify", "challenges.cloudflare.com",
         443, "/turnstile/v0/siteverify"},
        {"HTTPS://api.hcaptcha.com/siteverify", "api.hcaptcha.com", 443, "/siteverify"},
        {"https://localhost:8443", "localhost", 8443, "/"},
        {"https://127.0.0.1:1/a?b=c", "127.0.0.1", 1, "/a?b=c"},
        {"https://host.test?x=1", "host.test", 443, "/?x=1"},
        {"http://host.test/", nullptr, 0, nullptr},
        {"https://", nullptr, 0, nullptr},
        {"https://:443/", nullptr, 0, nullptr},
        {"https://user@host.test/", nullptr, 0, nullptr},
        {"https://host.test:0/", nullptr, 0, nullptr},
        {"https://host.test:65536/", nullptr, 0, nullptr},
        {"https://host.test:/", nullptr, 0, nullptr},
        {"https://[::1]/", "[::1]", 443, "/"},
        {"https://[2001:db8::1]:8443/v", "[2001:db8::1]", 8443, "/v"},
        {"https://[::1]x/", nullptr, 0, nullptr},
        {"https://[::1/", nullptr, 0, nullptr},
        {"https://[host.test]/", nullptr, 0, nullptr},
        {"https://::1/", nullptr, 0, nullptr},
        {"https://host.test/a b", nullptr, 0, nullptr},
        {"https://host.test/a\r\nX: y", nullptr, 0, nullptr},
        {"https://host.test/#top", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<https::Url> url = https::parseUrl(c.text);
        ASSERT_EQ(url.has_value(), c.host != nullptr);
        if (url) {
            EXPECT_EQ(url->host, c.host);
            EXPECT_EQ(url->port, c.port);
            EXPECT_EQ(url->target, c.target);
        }
    }
}

// A local service without TLS may be named with http:// when the caller asks for it, and
// its own default port stands in for the scheme's.
TEST(HttpsClient, PlainHttpIsTakenOnlyWhenAsked) {
    struct Case {
        const char* text;
        https::UrlRules rules;
        bool tls;
        int port;  // 0: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1/checkv2", {}, false, 0},
        {"http://127.0.0.1/checkv2", {.plainHttp = true}, false, 80},
        {"HTTP://127.0.0.1", {.plainHttp = true, .defaultPort = 11333}, false, 11333},
        {"http://127.0.0.1:11433", {.plainHttp = true, .defaultPort = 11333}, false, 11433},
        {"https://filter.test", {.plainHttp = true, .defaultPort = 11333}, true, 11333},
        {"https://filter.test", {.plainHttp = true}, true, 443},
        {"ftp://filter.test", {.plainHttp = true}, false, 0},
        {"http://user@filter.test", {.plainHttp = true}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<https::Url> url = https::parseUrl(c.text, c.rules);
        ASSERT_EQ(url.has_value(), c.port != 0);
        if (url) {
            EXPECT_EQ(url->tls, c.tls);
            EXPECT_EQ(url->port, c.port);
        }
    }
}

TEST(HttpsClient, AProxyIsReadAsCurlReadsIt) {
    struct Case {
        const char* text;
        const char* host;  // null: refused
        int port;
        const char* authorization;
    };
    const Case cases[] = {
        {"http://proxy.test:3128", "proxy.test", 3128, ""},
        {"http://proxy.test:3128/", "proxy.test", 3128, ""},
        {"proxy.test:8080", "proxy.test", 8080, ""},
        {"proxy.test", "proxy.test", 1080, ""},
        {"HTTP://127.0.0.1", "127.0.0.1", 1080, ""},
        {"http://[::1]:3128", "[::1]", 3128, ""},
        {"http://fay:p%40ss@proxy.test:3128", "proxy.test", 3128, "Basic ZmF5OnBAc3M="},
        {"https://proxy.test:3128", nullptr, 0, nullptr},
        {"socks5://proxy.test:1080", nullptr, 0, nullptr},
        {"http://:3128", nullptr, 0, nullptr},
        {"http://proxy.test:x", nullptr, 0, nullptr},
        {"", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<https::Proxy> proxy = https::parseProxy(c.text);
        ASSERT_EQ(proxy.has_value(), c.host != nullptr);
        if (proxy) {
            EXPECT_EQ(proxy->host, c.host);
            EXPECT_EQ(proxy->port, c.port);
            EXPECT_EQ(proxy->authorization, c.authorization);
        }
    }
}

TEST(HttpsClient, NoProxyExemptsAHostAsCurlDoes) {
    struct Case {
        const char* noProxy;
        const char* host;
        bool exempt;
    };
    const Case cases[] = {
        {"*", "anything.test", true},
        {" * ", "anything.test", true},
        {"*.example.org", "www.example.org", false},
        {"example.org", "example.org", true},
        {"example.org", "www.example.org", true},
        {".example.org", "www.example.org", true},
        {".example.org", "example.org", true},
        {"example.org", "WWW.Example.ORG", true},
        {"example.org.", "www.example.org", true},
        {"example.org", "www.example.org.", true},
        {"example.org", "badexample.org", false},
        {"example.org", "example.org.evil.test", false},
        {"ample.com", "www.example.com", false},
        {"localhost, 127.0.0.1 ,example.org", "127.0.0.1", true},
        {"localhost,127.0.0.1", "localhost", true},
        {"localhost,127.0.0.1", "127.0.0.2", false},
        {"192.168.0.0/16", "192.168.44.5", true},
        {"192.168.0.0/16", "192.169.0.1", false},
        {"10.0.0.0/8", "10.255.255.254", true},
        {"0.0.0.0/0", "203.0.113.1", true},
        {"192.168.0.0/33", "192.168.0.1", false},
        {"192.168.0.0/16", "host.test", false},
        {"", "example.org", false},
        {",,", "example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " / " + c.host);
        EXPECT_EQ(https::bypassesProxy(c.noProxy, c.host), c.exempt);
    }
}

// Reads `answer` in pieces of `piece` bytes, then says the server closed.
HttpAnswerReader readInPieces(const std::string& answer, std::size_t piece,
                              std::size_t maxBody = 64) {
    HttpAnswerReader reader(maxBody);
    for (std::size_t at = 0; at < answer.size() && !reader.complete(); at += piece) {
        reader.take(std::string_view(answer).substr(at, piece));
    }
    reader.ended();
    return reader;
}

// Chunks of one byte each, as many as the limit of 64 takes, and a trailer of two lines.
std::string oneByteChunks() {
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 64; ++i) {
        answer += "1\r\n" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    return answer + "0\r\nA: 1\r\nB: 2\r\n\r\n";
}

TEST(HttpAnswer, EachFramingGivesTheSameBodyInAnyPieces) {
    struct Case {
        std::string answer;
        int status;
        std::string body;
    };
    std::string letters;
    for (int i = 0; i < 64; ++i) {
        letters += static_cast<char>('a' + i % 26);
    }
    const Case cases[] = {
        {oneByteChunks(), 200, letters},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", 200, "hello"},
        {"HTTP/1.1 200 OK\r\ncontent-length:  5 \r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n", 500, ""},
        {"HTTP/1.1 200\r\n\r\nuntil the close", 200, "until the close"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n",
         200, "abcde"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n"
         "Trailer: 1\r\n\r\n",
         200, "0123456789"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0"
         "\r\n\r\n",
         200, "x"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.answer.size()}) {
            SCOPED_TRACE(c.answer + " in pieces of " + std::to_string(piece));
            const HttpAnswerReader reader = readInPieces(c.answer, piece);
            EXPECT_EQ(reader.status(), c.status);
            EXPECT_EQ(reader.body(), c.body);
        }
    }
}

TEST(HttpAnswer, AnAnswerThatIsNotWholeOrNotHttpIsRefused) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "The answer ended early."},
        {"HTTP/1.1 200 OK\r\n", "The answer ended early."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", "The answer ended early."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "The answer ended early."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "The answer ended early."},
        {"<html>\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/2 200\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/1.1 20 OK\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/1.1 200OK\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n",
         "The answer is not valid HTTP."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", "The answer is too large."},
        {"HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'x'), "The answer is too large."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", "The answer is too large."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(400, '0') + "1\r\n",
         "The answer is too large."},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(HttpAnswerReader::MAX_HEAD_SIZE, 'x'),
         "The answer is too large."},
    };
    for (const auto& [answer, message] : cases) {
        SCOPED_TRACE(answer.substr(0, 80));
        try {
            readInPieces(answer, 3);
            ADD_FAILURE() << "taken";
        } catch (const SocketException& error) {
            EXPECT_EQ(error.getMessage(), socketError(message));
            EXPECT_EQ(error.failure(), Failure::badGateway);
            EXPECT_NE(error.logDetail(), nullptr);
        }
    }
}

}  // namespace
