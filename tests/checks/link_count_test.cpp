#include "checks/link_count.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"

namespace {

TEST(LinkCount, CountsWhatAReaderWouldFollow) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"", 0},
        {"Please call me back tomorrow.", 0},
        {"See https://example.org/offer today", 1},
        {"HTTP://EXAMPLE.ORG and Https://Example.org/x", 2},
        {"www.example.org", 1},
        {"WWW.Example.Org/shop", 1},
        {"example.org/offer", 1},
        {"buy at cheap-pills.example.com/now!", 1},
        {"<a href=\"http://spam.example/\">here</a>", 1},
        {"(www.example.org) and 'https://a.example'", 2},
        {"http://a.example\nhttp://b.example\thttp://c.example", 3},
        // Look-alikes that are no links.
        {"ann@example.org", 0},
        {"write to ann@example.org/today", 0},
        {"e.g. this, i.e. that", 0},
        {"version 1.2/3", 0},
        {"a/b and and/or", 0},
        {"www. alone", 0},
        {"example.org without a path", 0},
        {".example.org/x", 0},
        {"a..example/x", 0},
    };
    for (const auto& [text, links] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(linkCount(text), links);
    }
}

TEST(LinkCount, ALimitRefusesOnlyWhatPassesIt) {
    const std::string two = "https://a.example www.b.example";
    EXPECT_NO_THROW(checkLinkCount(two, 2));
    EXPECT_NO_THROW(checkLinkCount("no links at all", 0));
    try {
        checkLinkCount(two + " c.example/x", 2);
        FAIL() << "three links passed a limit of two";
    } catch (const CGIException& error) {
        EXPECT_STREQ(error.getMessage(), "A CGI error happened: The spam check failed.");
        EXPECT_EQ(error.failure(), Failure::refused);
        EXPECT_STREQ(error.logDetail(), "links: the form holds 3 links, more than 2");
    }
}

}  // namespace
