/*
 * Checks two readers of address text against tables of literals. The first takes the IPv6 text out
 * of a bracketed host and gives empty text for everything else; the second turns IPv4 or IPv6 text
 * into its bytes in network order. Brackets are needed by the first and refused by the second.
 */
#include "net/host_literal.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(HostLiteral, OnlyIpv6TextInBracketsIsAnIpv6Literal) {
    struct Case {
        const char* host;
        const char* inside;  // empty: not a literal
    };
    const Case cases[] = {
        {"[::1]", "::1"},
        {"[::]", "::"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"[2001:DB8:0:0:8:800:200C:417A]", "2001:DB8:0:0:8:800:200C:417A"},
        {"[fe80::]", "fe80::"},
        {"[::ffff:192.0.2.1]", "::ffff:192.0.2.1"},
        {"[1:2:3:4:5:6:192.0.2.1]", "1:2:3:4:5:6:192.0.2.1"},
        {"::1", ""},
        {"[::1", ""},
        {"[]", ""},
        {"[127.0.0.1]", ""},
        {"[mail.example.org]", ""},
        {"[fe80::1%eth0]", ""},
        {"[1:2:3:4:5:6:7]", ""},
        {"[1:2:3:4:5:6:7:8:9]", ""},
        {"[1::2::3]", ""},
        {"[:1:2:3:4:5:6:7]", ""},
        {"[1:2:3:4:5:6:7:]", ""},
        {"[12345::]", ""},
        {"[::ffff:192.0.2.256]", ""},
        {"[::ffff:192.0.02.1]", ""},
        {"[::1]:587", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(std::string(host_literal::bracketedIpv6(c.host)), c.inside);
    }
}

TEST(HostLiteral, AnAddressGivesItsBytes) {
    struct Case {
        const char* text;
        std::string bytes;  // empty: no address
    };
    using namespace std::string_literals;
    // The s suffix keeps zero bytes, where a plain literal would end at the first one.
    const Case cases[] = {
        {"127.0.0.1", "\x7f\0\0\x01"s},
        {"::1", std::string(15, '\0') + "\x01"},
        {"::", std::string(16, '\0')},
        {"2001:db8::1", "\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01"},
        {"1::", "\0\x01"s + std::string(14, '\0')},
        {"1:2:3:4:5:6:7:8", "\0\x01\0\x02\0\x03\0\x04\0\x05\0\x06\0\x07\0\x08"s},
        {"::ffff:192.0.2.1", std::string(10, '\0') + "\xff\xff\xc0\0\x02\x01"s},
        {"127.1", ""},
        {"01.2.3.4", ""},
        {"mail.example.org", ""},
        {"[::1]", ""},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"1:2:3:4:5:6:7:8::", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char bytes[16];
        // A size of 0 makes the compared string empty, as expected for no address.
        const int size = host_literal::addressBytes(c.text, bytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)),
                  c.bytes);
    }
}
