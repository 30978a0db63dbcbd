#include "checks/origins.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Origins, AnEntryIsAnOriginAsABrowserWritesIt) {
    for (const char* origin :
         {"https://www.example.org", "http://localhost:8080", "HTTPS://Example.ORG",
          "http://127.0.0.1:65535", "http://[::1]:8080", "https://[2001:db8::1]",
          "chrome-extension://abcdefghijklmnop", "https://xn--bcher-kva.example"}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(origins::whyNotOrigin(origin), nullptr);
    }
    const std::pair<const char*, const char*> faults[] = {
        {"null", "\"null\" and \"*\" are not origins that can be listed"},
        {"*", "\"null\" and \"*\" are not origins that can be listed"},
        {"www.example.org", "an origin begins with a scheme and \"://\""},
        {"://www.example.org", "an origin begins with a scheme and \"://\""},
        {"1http://example.org", "an origin begins with a scheme and \"://\""},
        {"ht_tp://example.org", "an origin begins with a scheme and \"://\""},
        {"https://", "an origin names a host after \"://\""},
        {"https://*.example.org", "an origin names a host after \"://\""},
        {"https://[::1", "an origin names a host after \"://\""},
        {"https://[]", "an origin names a host after \"://\""},
        {"https://www.example.org/",
         "an origin ends after its host and port, without a path or \"/\""},
        {"https://www.example.org/form",
         "an origin ends after its host and port, without a path or \"/\""},
        {"https://www.example.org:",
         "an origin is a scheme, \"://\", a host and optionally \":\" and a port"},
        {"https://www.example.org:0",
         "an origin is a scheme, \"://\", a host and optionally \":\" and a port"},
        {"https://www.example.org:65536",
         "an origin is a scheme, \"://\", a host and optionally \":\" and a port"},
        {"https://user@www.example.org",
         "an origin is a scheme, \"://\", a host and optionally \":\" and a port"},
        {"https://www.example.org?x",
         "an origin is a scheme, \"://\", a host and optionally \":\" and a port"},
    };
    for (const auto& [entry, fault] : faults) {
        SCOPED_TRACE(entry);
        ASSERT_NE(origins::whyNotOrigin(entry), nullptr);
        EXPECT_STREQ(origins::whyNotOrigin(entry), fault);
    }
}

TEST(Origins, AReferersOriginIsItsSchemeAndAuthority) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.example.org/contact.html", "https://www.example.org"},
        {"https://www.example.org", "https://www.example.org"},
        {"http://localhost:8080?x=/y", "http://localhost:8080"},
        {"http://localhost:8080#frag", "http://localhost:8080"},
        {"HTTPS://WWW.EXAMPLE.ORG/", "HTTPS://WWW.EXAMPLE.ORG"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"https://www.example.org/a\\b@c", "https://www.example.org"},
        {"https://www.example.org/?\x01", ""},
        // What URL parsers read in more than one way names no origin at all.
        {"https://user:pass@www.example.org/", ""},
        {"https://a@b@www.example.org/", ""},
        {"https://evil.test\\@www.example.org/", ""},
        {"https://evil.test\\www.example.org/", ""},
        {"https:\\\\www.example.org/", ""},
        {"https://www.example.org /", ""},
        {" https://www.example.org/", ""},
        {"https://www.example.org/\t", ""},
        {"https://www.exa\nmple.org/", ""},
        {"https://www.example.org\x7f/", ""},
        {"https://www.example.org%2e/", ""},
        {"https://www.ex%61mple.org/", ""},
        {"https://www.example.org:/", ""},
        {"https://www.example.org:0443/", ""},
        {"https://www.example.org:99999/", ""},
        {"https:///www.example.org/", ""},
        {"https://www.example.org;evil.test/", ""},
        {"https://www.example.org\xc2\xa0/", ""},
        {"1https://www.example.org/", ""},
        {"/contact.html", ""},
        {"www.example.org/x", ""},
        {"://x.test/", ""},
        {"a b://x.test/", ""},
        {"", ""},
    };
    for (const auto& [referer, origin] : cases) {
        SCOPED_TRACE(referer);
        EXPECT_EQ(origins::originOfReferer(referer), origin);
    }
}

TEST(Origins, OnlyAWholeEntryMatchesAndNullNever) {
    const char* const list = "https://a.test, http://b.test:8080\thttps://c.test";
    EXPECT_TRUE(origins::isListed(list, "https://a.test"));
    EXPECT_TRUE(origins::isListed(list, "HTTP://B.TEST:8080"));
    EXPECT_TRUE(origins::isListed(list, "https://c.test"));
    EXPECT_FALSE(origins::isListed(list, "http://b.test"));
    EXPECT_FALSE(origins::isListed(list, "https://a.tes"));
    EXPECT_FALSE(origins::isListed(list, "https://a.test,"));
    EXPECT_FALSE(origins::isListed(list, ""));
    EXPECT_FALSE(origins::isListed("null", "null"));
}

}  // namespace
