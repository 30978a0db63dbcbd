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
