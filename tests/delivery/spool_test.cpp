// The spool on a real folder: records kept whole, the claim that only one run wins, the
// bounds, and the record's form read back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "delivery/spool.hpp"
#include "support/temp_folder.hpp"

namespace {

using delivery::Spool;
using delivery::SpoolRecord;

SpoolRecord recordOf(std::string body, std::int64_t first = 1798840000) {
    return {.server = "127.0.0.1:25",
            .firstTry = first,
            .nextTry = first + 60,
            .tries = 1,
            .lastReason = "A Socket error happened: Connecting to just created socket.",
            .message = mail::Message(
                "visitor@example.net", {"owner@example.org", "b@example.org"},
                {"Date: Fri, 1 Jan 2027 22:16 +0000\r\n",
                 "Message-ID: <1.2.3@forms.example.org>\r\n", "Subject: a\r\n folded\r\n"},
                std::move(body))};
}

SpoolSettings settingsIn(const TempFolder& folder, std::uint64_t most = 1000) {
    for (const char* part : {"tmp", "new", "cur", "failed"}) {
        std::filesystem::create_directory(folder.path / part);
    }
    return {.folder = folder.path.string(), .maxMessages = most};
}

long count(const TempFolder& folder, const char* part) {
    const auto where = folder.path / part;
    return static_cast<long>(std::distance(std::filesystem::directory_iterator(where),
                                           std::filesystem::directory_iterator()));
}

}  // namespace

TEST(SpoolRecord, ReadsBackAsWrittenAndALineBreakInTheReasonBecomesASpace) {
    SpoolRecord record = recordOf(".dot first\r\nline two\r\n");
    record.lastReason = "said: 451\r\nagain";
    const SpoolRecord back = delivery::parseRecord(delivery::serializeRecord(record));
    EXPECT_EQ(back.server, record.server);
    EXPECT_EQ(back.firstTry, record.firstTry);
    EXPECT_EQ(back.nextTry, record.nextTry);
    EXPECT_EQ(back.tries, record.tries);
    EXPECT_EQ(back.lastReason, "said: 451  again");
    EXPECT_EQ(back.message, record.message);
    EXPECT_FALSE(back.unscanned);
}

// The mark is a line of its own that only an unscanned record has: every other record is
// byte for byte what it always was, and the mark reads back with the visitor's address.
TEST(SpoolRecord, OnlyAnUnscannedRecordCarriesTheMark) {
    SpoolRecord record = recordOf("x\r\n");
    const std::string plain = delivery::serializeRecord(record);
    EXPECT_EQ(plain.substr(0, plain.find("\r\n\r\n") + 4),
              "formletter spooled mail 1\r\nserver 127.0.0.1:25\r\nfirst 1798840000\r\n"
              "next 1798840060\r\ntries 1\r\nreason A Socket error happened: Connecting to "
              "just created socket.\r\n\r\n");
    record.unscanned = true;
    record.visitor = "2001:db8::7";
    const std::string marked = delivery::serializeRecord(record);
    EXPECT_NE(marked.find("socket.\r\nunscanned 2001:db8::7\r\n\r\n"), std::string::npos);
    const SpoolRecord back = delivery::parseRecord(marked);
    EXPECT_TRUE(back.unscanned);
    EXPECT_EQ(back.visitor, "2001:db8::7");
    EXPECT_EQ(back.message, record.message);
}

TEST(SpoolRecord, BytesItCouldNotHaveWrittenAreNotValid) {
    const std::string whole = delivery::serializeRecord(recordOf("x\r\n"));
    const std::string cases[] = {
        "", whole.substr(0, whole.find("first")),
        std::string(whole).replace(whole.find("tries 1"), 7, "tries x"),
        whole.substr(0, whole.size() - 1),  // the message's size no longer matches
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        try {
            delivery::parseRecord(bytes);
            ADD_FAILURE() << "read as valid";
        } catch (const Exception& error) {
            EXPECT_STREQ(error.getMessage(),
                         "A SMTP error happened: The stored message is not valid.");
        }
    }
}

TEST(SpoolRecord, BacksOffOneTwoFourMinutesAndNeverMoreThanAnHour) {
    const std::pair<std::uint64_t, std::int64_t> cases[] = {
        {1, 60}, {2, 120}, {3, 240}, {6, 1920}, {7, 3600}, {8, 3600}, {1000, 3600}};
    for (const auto& [tries, seconds] : cases) {
        EXPECT_EQ(delivery::backOffSeconds(tries), seconds) << tries;
    }
}

TEST(Spool, KeepsAWholeRecordInNewReadableByItsOwnerOnlyAndNothingInTmp) {
    TempFolder folder;
    Spool spool(settingsIn(folder));
    ASSERT_EQ(spool.keep(recordOf("Hello\r\n")), "");
    const std::vector<std::string> names = spool.waiting();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(count(folder, "tmp"), 0);
    EXPECT_EQ(os::fileAccessOf(spool.waitingPath(names[0]).c_str()), os::FileAccess::ownerOnly);
    EXPECT_EQ(Spool::read(spool.waitingPath(names[0])).message, recordOf("Hello\r\n").message);
}

TEST(Spool, OnlyTheFirstClaimWinsAndARecordGoesBackFailedOrAway) {
    TempFolder folder;
    Spool spool(settingsIn(folder));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(spool.keep(recordOf("m" + std::to_string(i) + "\r\n")), "");
    }
    std::vector<std::string> claimed;
    for (const std::string& name : spool.waiting()) {
        const auto first = spool.claim(name, 1798840100);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(spool.claim(name, 1798840100).has_value()) << "claimed twice";
        claimed.push_back(*first);
    }
    EXPECT_EQ(count(folder, "new"), 0);
    SpoolRecord later = Spool::read(claimed[0]);
    later.tries = 2;
    EXPECT_TRUE(spool.release(claimed[0], later));
    EXPECT_TRUE(spool.giveUp(claimed[1], Spool::read(claimed[1])));
    EXPECT_TRUE(spool.finish(claimed[2]));
    EXPECT_EQ(count(folder, "new"), 1);
    EXPECT_EQ(count(folder, "failed"), 1);
    EXPECT_EQ(count(folder, "cur"), 0);
    EXPECT_EQ(count(folder, "tmp"), 0);
    EXPECT_EQ(Spool::read(spool.waitingPath(spool.waiting()[0])).tries, 2U);
}

TEST(Spool, AClaimLeftByARunThatDiedWaitsAgainAfterAnHourNotBefore) {
    TempFolder folder;
    Spool spool(settingsIn(folder));
    ASSERT_EQ(spool.keep(recordOf("x\r\n")), "");
    const std::string name = spool.waiting()[0];
    ASSERT_TRUE(spool.claim(name, 1000).has_value());
    spool.putBackStaleClaims(1000 + Spool::STALE_CLAIM_SECONDS - 1);
    EXPECT_TRUE(spool.waiting().empty());
    spool.putBackStaleClaims(1000 + Spool::STALE_CLAIM_SECONDS);
    EXPECT_EQ(spool.waiting(), std::vector<std::string>{name});
}

TEST(Spool, AFullSpoolSaysWhyAndKeepsNothing) {
    TempFolder folder;
    Spool spool(settingsIn(folder, 2));
    ASSERT_EQ(spool.keep(recordOf("1\r\n")), "");
    ASSERT_EQ(spool.keep(recordOf("2\r\n")), "");
    EXPECT_EQ(spool.keep(recordOf("3\r\n")),
              "the spool is full: it holds 2 messages, FORMLETTER_SPOOL_MAX 2");
    EXPECT_EQ(count(folder, "new"), 2);
    EXPECT_EQ(count(folder, "tmp"), 0);
}

TEST(Spool, AFolderThatCannotBeWrittenSaysSoAndKeepsNothing) {
    TempFolder folder;
    Spool spool({.folder = (folder.path / "missing").string()});
    EXPECT_NE(spool.keep(recordOf("x\r\n")).find("cannot be written"), std::string::npos);
}
