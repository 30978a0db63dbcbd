// The reply's permit on a state folder, with the time given by the test: one reply per
// address in the window, an address counted as one whatever the letter case of its domain,
// the site's own domains and invalid addresses refused, a count given back, and a record
// that names no address.
#include "checks/reply_limit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

constexpr std::int64_t t0 = 1'800'000'000'000;  // some moment in 2027, in milliseconds
constexpr std::int64_t day = 24 * 3600 * 1000;

ReplySettings replyWith(const char* limit) {
    ReplySettings reply;
    reply.limit = *rateLimitOf(limit);
    reply.limit.setting = REPLY_LIMIT_SETTING;
    reply.notTo = {"site.test", "other-form.test"};
    reply.recordKey = std::string(32, 'k');
    return reply;
}

// "reply", or why not.
std::string permitFor(const StateSettings& state, const ReplySettings& reply, const char* from,
                      std::int64_t atMs) {
    const ReplyPermit permit = permitReply(state, reply, from, atMs, Deadline());
    return permit.count ? "reply" : permit.whyNot;
}

}  // namespace

TEST(ReplyLimit, EachAddressGetsItsRepliesInTheWindowAndTheDomainsCaseIsOneAddress) {
    TempFolder folder;
    StateSettings state;
    state.folder = folder.path.string();
    const ReplySettings reply = replyWith("1/1d");
    const std::string spent = "its address had its replies: FORMLETTER_REPLY_LIMIT 1/1d";
    const struct {
        const char* from;
        std::int64_t atMs;
        std::string outcome;  // the start of it
    } posts[] = {
        {"ann@example.org", t0, "reply"},
        {"ann@example.org", t0 + 1000, spent},
        {"ann@EXAMPLE.Org", t0 + 2000, spent},
        // The part before '@' is the receiver's to read: another case is another address.
        {"Ann@example.org", t0 + 3000, "reply"},
        {"bob@Example.ORG", t0 + 4000, "reply"},
        {"bob@example.org", t0 + 5000, spent},
        {"ann@example.org", t0 + day, "reply"},
        {"forms@site.test", t0, "its From is of a domain of FORMLETTER_REPLY_NOT_TO"},
        {"forms@Other-Form.TEST", t0, "its From is of a domain of FORMLETTER_REPLY_NOT_TO"},
        {"not an address", t0, "its From is no valid address"},
        {nullptr, t0, "the form has no From"},
    };
    for (const auto& post : posts) {
        SCOPED_TRACE(post.from != nullptr ? post.from : "(none)");
        EXPECT_EQ(permitFor(state, reply, post.from, post.atMs).substr(0, post.outcome.size()),
                  post.outcome);
    }
    // The records are named by the keyed hash: no address, nor its domain, is in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.starts_with("reply-")) << name;
        EXPECT_EQ(name.find("example"), std::string::npos) << name;
    }
    EXPECT_EQ(replyRecordName(reply.recordKey, "ann@EXAMPLE.org"),
              replyRecordName(reply.recordKey, "ann@example.org"));
    EXPECT_NE(replyRecordName(std::string(32, 'x'), "ann@example.org"),
              replyRecordName(reply.recordKey, "ann@example.org"));
}

TEST(ReplyLimit, ACountGivenBackLetsTheNextReplyGo) {
    TempFolder folder;
    StateSettings state;
    state.folder = folder.path.string();
    const ReplySettings reply = replyWith("2/1h");
    const ReplyPermit first = permitReply(state, reply, "ann@example.org", t0, Deadline());
    ASSERT_TRUE(first.count.has_value()) << first.whyNot;
    EXPECT_EQ(first.recipient, "ann@example.org");
    ASSERT_EQ(permitFor(state, reply, "ann@example.org", t0 + 1), "reply");
    EXPECT_NE(permitFor(state, reply, "ann@example.org", t0 + 2), "reply");
    EXPECT_EQ(giveBackReply(state, first, Deadline()), "");
    EXPECT_EQ(permitFor(state, reply, "ann@example.org", t0 + 3), "reply");
    EXPECT_NE(permitFor(state, reply, "ann@example.org", t0 + 4), "reply");
}
