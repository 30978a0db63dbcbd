/*
 * Checks how a host name is cut down to a dot-atom and how a Message-ID is built around one. The
 * ids are partly random, so the tests match a pattern, look at the part after the @ or compare ids
 * with each other. The host rules are tried on dotAtom alone and show again in the ids, where a
 * host with nothing left becomes localhost.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/os.hpp"
#include "mail/message_id.hpp"

namespace {

TEST(DotAtom, KeepsOnlyAtomTextAndSingleDotsBetweenParts) {
    const std::pair<std::string, std::string> cases[] = {
        {"mail.example.org", "mail.example.org"},
        {"web-01", "web-01"},
        {"", ""},
        {"...", ""},
        {".a..b.", "a.b"},                                   // no empty part anywhere
        {"my host (lab)", "myhostlab"},                      // space and parentheses dropped
        {"h\xC3\xB6st.\r\n\"x\"@[y]", "hst.xy"},             // 8-bit, line ends, specials
        {"a!#$%&'*+-/=?^_`{|}~z", "a!#$%&'*+-/=?^_`{|}~z"},  // every symbol an atom allows
        {"a.<.>.b", "a.b"},
    };
    for (const auto& [text, kept] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mail::dotAtom(text), kept);
    }
}

TEST(MessageId, JoinsTimeProcessAndRandomBitsAtTheHost) {
    const std::string pid = std::to_string(os::processId());
    const std::regex form("<1072170305\\." + pid + "\\.[0-9a-f]{16}@mail\\.example\\.org>");
    EXPECT_TRUE(std::regex_match(mail::messageId(1072170305, "mail.example.org"), form));
    // The empty part and the last dot fall away, so this host must give the same form as the one
    // above.
    EXPECT_TRUE(std::regex_match(mail::messageId(1072170305, "mail..example.org."), form));
}

TEST(MessageId, NamesLocalhostWhenNothingOfTheHostNameIsLeft) {
    for (const char* host : {"", "..", "(  )"}) {
        SCOPED_TRACE(host);
        const std::string id = mail::messageId(0, host);
        EXPECT_EQ(id.substr(id.find('@')), "@localhost>");
    }
}

// Within one process only the random bits tell two ids of the same second apart.
TEST(MessageId, DiffersFromCallToCallInTheSameSecond) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        ids.insert(mail::messageId(1072170305, "h.example"));
    }
    // A set keeps equal ids once, so a single repeat would leave 999 or fewer.
    EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
