// The content scan's settings: the defaults, each scanner's address, and each value that is
// refused loudly.
#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"
#include "settings/content_scan_settings.hpp"
#include "settings/setting_reader.hpp"
#include "support/setting_lookup.hpp"

namespace {

// Wraps the table of settings as a reader and hands it to the parser. An empty result means that
// no scanner is set; a settings error isn't caught here, so it reaches the test that called.
std::optional<ContentScanSettings> read(const Settings& settings) {
    return contentScanFromSettings(SettingReader(lookUpIn(settings)));
}

// With no settings at all, both calls must return an empty optional and not throw: a site without
// a scanner or a link limit is a valid one.
TEST(ContentScanSettings, NoneUnlessAScannerIsSetAndThenTheDefaults) {
    EXPECT_FALSE(read({}).has_value());
    EXPECT_FALSE(maxLinksFromSettings(SettingReader(lookUpIn({}))).has_value());
    // The address alone is enough to turn the scan on. The checks below then pin what the parser
    // fills in: port 783, no score of its own, refusal as the action, and no spooling of a message
    // that couldn't be scanned.
    const std::optional<ContentScanSettings> spamd = read({{"FORMLETTER_SPAMD", "127.0.0.1"}});
    ASSERT_TRUE(spamd);
    EXPECT_EQ(spamd->scanner, ContentScanSettings::Scanner::spamd);
    EXPECT_EQ(spamd->host, "127.0.0.1");
    EXPECT_EQ(spamd->port, 783);
    EXPECT_FALSE(spamd->minScore);
    EXPECT_EQ(spamd->action, ContentScanSettings::Action::refuse);
    EXPECT_FALSE(spamd->spoolsUnscanned);
    // Both rows are read with a spool folder set, so the difference in the result comes from the
    // value alone. The folder is needed for "spool", which is an error without it, as the table of
    // invalid values shows.
    const struct {
        const char* value;
        bool spools;
    } unavailable[] = {{"refuse", false}, {"spool", true}};
    for (const auto& c : unavailable) {
        const std::optional<ContentScanSettings> scan =
            read({{"FORMLETTER_SPAMD", "127.0.0.1"},
                  {"FORMLETTER_SPOOL", "/var/spool/formletter"},
                  {"FORMLETTER_SPAM_UNAVAILABLE", c.value}});
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->spoolsUnscanned, c.spools) << c.value;
    }

    // A colon inside brackets belongs to the IPv6 address, and one after the closing bracket
    // starts the port: "[::1]" keeps port 783, while "[::1]:7830" gives host "[::1]" and port
    // 7830. The brackets stay in the host.
    const struct {
        Settings settings;
        std::string host;
        int port;
    } spamdAddresses[] = {
        {{{"FORMLETTER_SPAMD", "filter.example.org:7830"}}, "filter.example.org", 7830},
        {{{"FORMLETTER_SPAMD", "[::1]"}}, "[::1]", 783},
        {{{"FORMLETTER_SPAMD", "[::1]:7830"}}, "[::1]", 7830},
    };
    for (const auto& c : spamdAddresses) {
        SCOPED_TRACE(c.host);
        const std::optional<ContentScanSettings> scan = read(c.settings);
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->host, c.host);
        EXPECT_EQ(scan->port, c.port);
    }

    // The default port is 11333 for https as well as http, not the scheme's usual 443 or 80. A URL
    // with no path, or with just "/", gets the target "/checkv2"; a longer path is kept as
    // written.
    const struct {
        const char* url;
        bool tls;
        int port;
        const char* target;
    } rspamdUrls[] = {
        {"http://127.0.0.1", false, 11333, "/checkv2"},
        {"http://127.0.0.1:11433", false, 11433, "/checkv2"},
        {"https://filter.example.org/", true, 11333, "/checkv2"},
        {"https://filter.example.org:443/rspamd/checkv2", true, 443, "/rspamd/checkv2"},
    };
    for (const auto& c : rspamdUrls) {
        SCOPED_TRACE(c.url);
        // The action and the score are set away from their defaults here, which also shows that
        // they go with this scanner as they do with the other one.
        const std::optional<ContentScanSettings> scan = read({{"FORMLETTER_RSPAMD", c.url},
                                                              {"FORMLETTER_SPAM_ACTION", "tag"},
                                                              {"FORMLETTER_SPAM_SCORE", "-1.5"}});
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->scanner, ContentScanSettings::Scanner::rspamd);
        EXPECT_EQ(scan->url.tls, c.tls);
        EXPECT_EQ(scan->url.port, c.port);
        EXPECT_EQ(scan->url.target, c.target);
        EXPECT_EQ(scan->action, ContentScanSettings::Action::tag);
        // A negative score is taken as a number. Exact comparison is sound because -1.5 has an
        // exact binary form.
        EXPECT_EQ(scan->minScore, -1.5);
    }
}

// Covers values that are malformed by themselves and settings that clash with, or lack, another
// one. The message has to start with the setting at fault, so that the operator knows which to
// change.
TEST(ContentScanSettings, EachInvalidValueNamesItsSettingAndWhy) {
    const struct {
        Settings settings;
        // The start of the expected log detail, not always the whole: the rows for a malformed
        // FORMLETTER_RSPAMD stop at "is not", leaving the rest of the wording free.
        std::string detail;
    } cases[] = {
        {{{"FORMLETTER_SPAMD", "127.0.0.1"}, {"FORMLETTER_RSPAMD", "http://127.0.0.1"}},
         "FORMLETTER_RSPAMD: set with FORMLETTER_SPAMD"},
        {{{"FORMLETTER_SPAMD", "spam d"}}, "FORMLETTER_SPAMD: \"spam d\" is not host[:port]"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1:0"}}, "FORMLETTER_SPAMD: \"127.0.0.1:0\" has no port"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1:"}}, "FORMLETTER_SPAMD: \"127.0.0.1:\" has no port"},
        {{{"FORMLETTER_SPAMD", "::1"}}, "FORMLETTER_SPAMD: \"::1\" is not host[:port]"},
        {{{"FORMLETTER_RSPAMD", "127.0.0.1:11333"}},
         "FORMLETTER_RSPAMD: \"127.0.0.1:11333\" is not"},
        {{{"FORMLETTER_RSPAMD", "ftp://127.0.0.1"}},
         "FORMLETTER_RSPAMD: \"ftp://127.0.0.1\" is not"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1"}, {"FORMLETTER_SPAM_SCORE", "high"}},
         "FORMLETTER_SPAM_SCORE: \"high\" is not a decimal number"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1"}, {"FORMLETTER_SPAM_SCORE", "5."}},
         "FORMLETTER_SPAM_SCORE: \"5.\" is not a decimal number"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1"}, {"FORMLETTER_SPAM_ACTION", "drop"}},
         "FORMLETTER_SPAM_ACTION: \"drop\" is not refuse or tag"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1"}, {"FORMLETTER_RSPAMD_PASSWORD_FILE", "/etc/hostname"}},
         "FORMLETTER_RSPAMD_PASSWORD_FILE: set without FORMLETTER_RSPAMD"},
        {{{"FORMLETTER_SPAM_ACTION", "tag"}},
         "FORMLETTER_SPAM_ACTION: set without FORMLETTER_SPAMD or FORMLETTER_RSPAMD"},
        {{{"FORMLETTER_SPAM_SCORE", "5"}},
         "FORMLETTER_SPAM_SCORE: set without FORMLETTER_SPAMD or FORMLETTER_RSPAMD"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1"}, {"FORMLETTER_SPAM_UNAVAILABLE", "spool"}},
         "FORMLETTER_SPAM_UNAVAILABLE: spool without FORMLETTER_SPOOL"},
        {{{"FORMLETTER_SPAMD", "127.0.0.1"},
          {"FORMLETTER_SPOOL", "/var/spool/formletter"},
          {"FORMLETTER_SPAM_UNAVAILABLE", "queue"}},
         "FORMLETTER_SPAM_UNAVAILABLE: \"queue\" is not refuse or spool"},
        {{{"FORMLETTER_SPOOL", "/var/spool/formletter"}, {"FORMLETTER_SPAM_UNAVAILABLE", "spool"}},
         "FORMLETTER_SPAM_UNAVAILABLE: set without FORMLETTER_SPAMD or FORMLETTER_RSPAMD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        try {
            read(c.settings);
            // Reached when the value was accepted. The failure is recorded without throwing, so
            // the handler below isn't entered and the remaining rows still run.
            ADD_FAILURE() << "taken";
        } catch (const Exception& error) {
            // Cuts the detail to the expected length before comparing. A detail shorter than
            // expected stays whole and so fails as well.
            EXPECT_EQ(std::string(error.logDetail()).substr(0, c.detail.size()), c.detail);
            EXPECT_EQ(error.failure(), Failure::internal);
        }
    }
    // The link limit has its own parser and needs no scanner, so it is tried apart from the table;
    // just the setting's name at the start is checked.
    try {
        maxLinksFromSettings(SettingReader(lookUpIn({{"FORMLETTER_MAX_LINKS", "two"}})));
        ADD_FAILURE() << "taken";
    } catch (const Exception& error) {
        EXPECT_TRUE(std::string(error.logDetail()).starts_with("FORMLETTER_MAX_LINKS: "));
    }
}

}  // namespace
