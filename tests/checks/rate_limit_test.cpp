// The rate limits on a state folder, with the time given by the test: the window slides to
// the millisecond, Retry-After is the wait until one more form may pass, a refused form is
// counted by no limit, and an IPv6 network's /64 shares one count.
#include "checks/rate_limit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "settings/setting_reader.hpp"
#include "support/setting_lookup.hpp"
#include "support/temp_folder.hpp"

namespace {

// What one post came to: "mailed", or "429 after N s".
std::string post(const StateSettings& state, const char* address, std::int64_t nowMs) {
    try {
        countForm(state, address, nowMs, Deadline());
        return "mailed";
    } catch (const Exception& error) {
        EXPECT_EQ(error.failure(), Failure::tooMany);
        return "429 after " + std::to_string(error.retryAfterSeconds()) + " s";
    }
}

StateSettings stateWith(const TempFolder& folder, const char* visitor, const char* site) {
    StateSettings state;
    state.folder = folder.path.string();
    if (visitor != nullptr) {
        state.visitorLimit = rateLimitOf(visitor);
        state.visitorLimit->setting = RATE_LIMIT_SETTING;
    }
    if (site != nullptr) {
        state.siteLimit = rateLimitOf(site);
        state.siteLimit->setting = RATE_LIMIT_SITE_SETTING;
    }
    return state;
}

struct Post {
    const char* address;
    std::int64_t atMs;
    const char* outcome;
};

void expectPosts(const StateSettings& state, const std::vector<Post>& posts) {
    for (const Post& each : posts) {
        EXPECT_EQ(post(state, each.address, each.atMs), each.outcome)
            << each.address << " at " << each.atMs;
    }
}

constexpr std::int64_t t0 = 1'800'000'000'000;  // some moment in 2027, in milliseconds

TEST(RateLimit, TheWindowSlidesAndRetryAfterIsTheWaitForOneMoreForm) {
    TempFolder folder;
    expectPosts(stateWith(folder, "3/10s", nullptr),
                {
                    {"192.0.2.1", t0, "mailed"},
                    {"192.0.2.1", t0 + 1000, "mailed"},
                    {"192.0.2.1", t0 + 4000, "mailed"},
                    // The first form leaves the window at t0 + 10 s.
                    {"192.0.2.1", t0 + 4000, "429 after 6 s"},
                    {"192.0.2.1", t0 + 9001, "429 after 1 s"},
                    {"192.0.2.1", t0 + 9999, "429 after 1 s"},
                    // The refusals cost nothing: at the edge the form passes.
                    {"192.0.2.1", t0 + 10000, "mailed"},
                    // Now t0 + 1 s is the oldest: it leaves at t0 + 11 s.
                    {"192.0.2.1", t0 + 10000, "429 after 1 s"},
                    {"192.0.2.1", t0 + 11000, "mailed"},
                    // A fixed window would let three more through at t0 + 20 s.
                    {"192.0.2.1", t0 + 13000, "429 after 1 s"},
                    {"192.0.2.1", t0 + 14000, "mailed"},
                    // Another visitor has a count of its own.
                    {"192.0.2.2", t0 + 14000, "mailed"},
                });
}

TEST(RateLimit, AnIpv6NetworksSlash64SharesOneCountAndMappedIpv4IsItsAddress) {
    TempFolder folder;
    expectPosts(stateWith(folder, "2/1h", nullptr),
                {
                    {"2001:db8:1:2::1", t0, "mailed"},
                    {"2001:db8:1:2:ffff:ffff:ffff:ffff", t0, "mailed"},
                    {"2001:db8:1:2:a::b", t0 + 1000, "429 after 3599 s"},
                    {"2001:db8:1:3::1", t0 + 1000, "mailed"},
                    {"198.51.100.9", t0, "mailed"},
                    {"::ffff:198.51.100.9", t0, "mailed"},
                    {"198.51.100.9", t0, "429 after 3600 s"},
                });
}

TEST(RateLimit, TheSiteLimitCountsEveryVisitorAndARefusalCountsForNoLimit) {
    TempFolder folder;
    const StateSettings state = stateWith(folder, "2/1m", "3/1m");
    expectPosts(state, {
                           {"192.0.2.1", t0, "mailed"},
                           {"192.0.2.2", t0, "mailed"},
                           {"192.0.2.3", t0 + 30000, "mailed"},
                           // The site's limit: this visitor's count is not taken.
                           {"192.0.2.1", t0 + 30000, "429 after 30 s"},
                           {"192.0.2.1", t0 + 60000, "mailed"},
                           // Had the site's refusal been counted, this would be refused.
                           {"192.0.2.1", t0 + 90000, "mailed"},
                           {"192.0.2.1", t0 + 90000, "429 after 30 s"},
                       });
}

TEST(RateLimit, WhoIsCountedForEachRemoteAddress) {
    const struct {
        const char* address;
        const char* visitor;
    } cases[] = {
        {"192.0.2.1", "v4-192.0.2.1"},
        {"::ffff:192.0.2.1", "v4-192.0.2.1"},
        {"2001:db8::1", "v6-20010db800000000"},
        {"2001:DB8:0:0:ffff::1", "v6-20010db800000000"},
        {"fe80::1%eth0", "unknown"},
        {"", "unknown"},
        {"not an address", "unknown"},
        {"../../etc/passwd", "unknown"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(visitorOf(each.address), each.visitor) << each.address;
    }
    EXPECT_EQ(visitorOf(nullptr), "unknown");
}

TEST(RateLimit, ARefusalNamesTheLimitAndTheVisitorForTheLog) {
    TempFolder folder;
    const StateSettings state = stateWith(folder, "1/1h", nullptr);
    countForm(state, "192.0.2.1", t0, Deadline());
    try {
        countForm(state, "192.0.2.1", t0, Deadline());
        FAIL() << "not refused";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.getMessage(),
                     "A CGI error happened: Too many submissions. Try again later.");
        EXPECT_STREQ(error.logDetail(),
                     "FORMLETTER_RATE_LIMIT 1/1h: 1 forms from v4-192.0.2.1 in the window; the "
                     "next may pass in 3600 s");
    }
}

TEST(RateLimit, AStateFolderThatCannotBeWrittenFailsClosed) {
    TempFolder folder;
    StateSettings state = stateWith(folder, "5/1h", nullptr);
    state.folder = (folder.path / "missing").string();
    try {
        countForm(state, "192.0.2.1", t0, Deadline());
        FAIL() << "not refused";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.getMessage(), "A CGI error happened: The spam check could not be made.");
        EXPECT_EQ(error.failure(), Failure::internal);
        EXPECT_NE(
            std::string(error.logDetail()).find("missing/rate-v4-192.0.2.1 cannot be updated"),
            std::string::npos)
            << error.logDetail();
    }
}

TEST(RateLimit, RecordsPastTheirWindowAreSweptAndNothingElseIsTouched) {
    TempFolder folder;
    const StateSettings state = stateWith(folder, "5/1m", nullptr);
    for (int i = 0; i < 3; ++i) {
        countForm(state, ("192.0.2." + std::to_string(i)).c_str(), t0 + i * 1000, Deadline());
    }
    std::ofstream(folder.path / "kept") << "x";
    // When two of them have left the window, and when the third has. Each count sweeps up to
    // four records, so one count looks at them all.
    countForm(state, "198.51.100.1", t0 + 61'000, Deadline());
    EXPECT_EQ(folder.entries(), 3);
    EXPECT_TRUE(std::filesystem::exists(folder.path / "rate-v4-192.0.2.2"));
    countForm(state, "198.51.100.1", t0 + 62'000, Deadline());
    EXPECT_EQ(folder.entries(), 2);
    EXPECT_TRUE(std::filesystem::exists(folder.path / "rate-v4-198.51.100.1"));
    EXPECT_TRUE(std::filesystem::exists(folder.path / "kept"));
}

TEST(RateLimitSetting, EachSpellingAndEachFault) {
    const struct {
        const char* text;
        std::int64_t count;  // 0: refused
        std::int64_t windowSeconds;
    } cases[] = {
        {"5/1h", 5, 3600},     {"20/10m", 20, 600}, {"1/1s", 1, 1},     {"10000/7d", 10000, 604800},
        {"3/168h", 3, 604800}, {"0/1h", 0, 0},      {"10001/1h", 0, 0}, {"5/8d", 0, 0},
        {"5/0h", 0, 0},        {"5/h", 0, 0},       {"5/1", 0, 0},      {"5/1w", 0, 0},
        {"/1h", 0, 0},         {"5", 0, 0},         {"5/1H", 0, 0},     {" 5/1h", 0, 0},
        {"5/1h ", 0, 0},       {"-5/1h", 0, 0},     {"5//1h", 0, 0},    {"5/1h/2", 0, 0},
    };
    for (const auto& each : cases) {
        const std::optional<RateLimit> limit = rateLimitOf(each.text);
        if (each.count == 0) {
            EXPECT_FALSE(limit) << each.text;
            continue;
        }
        ASSERT_TRUE(limit) << each.text;
        EXPECT_EQ(limit->count, static_cast<std::uint64_t>(each.count)) << each.text;
        EXPECT_EQ(limit->windowSeconds, each.windowSeconds) << each.text;
    }
}

TEST(RateLimitSetting, ALimitNeedsTheStateAndTheStateAFolder) {
    TempFolder folder;
    const std::string here = folder.path.string();
    const std::string missing = (folder.path / "missing").string();
    const struct {
        Settings settings;
        std::string detail;  // empty: taken
    } cases[] = {
        {{{"FORMLETTER_RATE_LIMIT", "5/1h"}},
         "FORMLETTER_RATE_LIMIT: is set, but FORMLETTER_STATE is not"},
        {{{"FORMLETTER_RATE_LIMIT_SITE", "5/1h"}},
         "FORMLETTER_RATE_LIMIT_SITE: is set, but FORMLETTER_STATE is not"},
        {{{"FORMLETTER_STATE", missing}}, "FORMLETTER_STATE: \"" + missing + "\" is not a folder"},
        {{{"FORMLETTER_STATE", here}, {"FORMLETTER_RATE_LIMIT", "5 per hour"}},
         "FORMLETTER_RATE_LIMIT: \"5 per hour\" is not COUNT/WINDOW, such as 5/1h: a count from "
         "1 to 10000, a window of s, m, h or d up to 7d"},
        {{{"FORMLETTER_STATE", here}, {"FORMLETTER_RATE_LIMIT_SITE", "100/1d"}}, ""},
        {{{"FORMLETTER_STATE", "rediss://[::1]:6380/3"}}, ""},
        {{{"FORMLETTER_STATE", "http://127.0.0.1"}},
         "FORMLETTER_STATE: a URL must begin with redis:// or rediss://"},
        {{{"FORMLETTER_STATE", "redis://forms:secret@127.0.0.1"}},
         "FORMLETTER_STATE: the Redis URL is not valid: holds a password, which goes in "
         "FORMLETTER_STATE_PASSWORD_FILE"},
        {{{"FORMLETTER_STATE", "redis://127.0.0.1:0"}},
         "FORMLETTER_STATE: the Redis URL is not valid: the port is not a number from 1 to 65535"},
        {{{"FORMLETTER_STATE", "redis://127.0.0.1/one"}},
         "FORMLETTER_STATE: the Redis URL is not valid: the database after '/' is not a number"},
        {{{"FORMLETTER_STATE", "redis://bad_host"}},
         "FORMLETTER_STATE: the Redis URL is not valid: the host is not a host name or address"},
        {{{"FORMLETTER_STATE", "redis://forms@127.0.0.1"}},
         "FORMLETTER_STATE: names a user, but FORMLETTER_STATE_PASSWORD_FILE is not set"},
        {{{"FORMLETTER_STATE", "redis://127.0.0.1"}, {"FORMLETTER_STATE_CA", here}},
         "FORMLETTER_STATE_CA: is set, but FORMLETTER_STATE is not rediss://"},
        {{{"FORMLETTER_STATE", here}, {"FORMLETTER_STATE_PREFIX", "a:"}},
         "FORMLETTER_STATE_PREFIX: is set, but FORMLETTER_STATE is a folder"},
        {{{"FORMLETTER_STATE_PREFIX", "a:"}},
         "FORMLETTER_STATE_PREFIX: is set, but FORMLETTER_STATE is not"},
    };
    for (const auto& each : cases) {
        std::string detail;
        try {
            stateFromSettings(SettingReader(lookUpIn(each.settings)));
        } catch (const Exception& error) {
            detail = error.logDetail() != nullptr ? error.logDetail() : "(none)";
        }
        EXPECT_EQ(detail, each.detail);
    }
}

TEST(RateLimitSetting, ARedisUrlNamesTheServerTheDatabaseAndTheUser) {
    const Settings settings = {{"FORMLETTER_STATE", "rediss://forms@[::1]:6380/3"},
                               {"FORMLETTER_STATE_PREFIX", "site-a:"}};
    Settings withPassword = settings;
    TempFolder folder;
    const std::string password = (folder.path / "password").string();
    std::ofstream(password) << "the password\n";
    std::filesystem::permissions(password, std::filesystem::perms::owner_read);
    withPassword.emplace("FORMLETTER_STATE_PASSWORD_FILE", password);
    const std::optional<StateSettings> state =
        stateFromSettings(SettingReader(lookUpIn(withPassword)));
    ASSERT_TRUE(state && state->redis);
    EXPECT_EQ(state->redis->host, "[::1]");
    EXPECT_EQ(state->redis->port, 6380);
    EXPECT_EQ(state->redis->database, 3);
    EXPECT_TRUE(state->redis->tls);
    EXPECT_EQ(state->redis->user, "forms");
    EXPECT_EQ(state->redis->password, "the password");
    EXPECT_EQ(state->prefix, "site-a:");
    EXPECT_EQ(state->redis->name(), "rediss://[::1]:6380/3");
}

}  // namespace
