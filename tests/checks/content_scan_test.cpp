#include "checks/content_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "checks/spamd_protocol.hpp"
#include "mail/message.hpp"

namespace {

TEST(SpamdProtocol, TheRequestSaysHowLongTheMessageIs) {
    EXPECT_EQ(spamd::requestHead(68), "SYMBOLS SPAMC/1.5\r\nContent-length: 68\r\n\r\n");
}

TEST(SpamdProtocol, OnlyAWholeVerdictIsTaken) {
    const std::string ok = "SPAMD/1.1 0 EX_OK\r\n";
    std::string fault;
    const std::optional<spamd::Verdict> spam = spamd::readAnswer(
        ok + "Content-length: 12\r\nSpam: True ; 1003.3 / 5.0\r\n\r\nGTUBE,NO_RDNS", fault);
    // The length counts the body's bytes: 13 here, one too many.
    EXPECT_FALSE(spam);
    EXPECT_EQ(fault, "the answer is longer than it says");

    const std::optional<spamd::Verdict> whole = spamd::readAnswer(
        ok + "Content-length: 13\r\nSpam: True ; 1003.3 / 5.0\r\n\r\nGTUBE,NO_RDNS", fault);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->spam);
    EXPECT_EQ(whole->score, "1003.3");
    EXPECT_EQ(whole->threshold, "5.0");
    EXPECT_EQ(whole->rules, "GTUBE,NO_RDNS");

    const std::optional<spamd::Verdict> ham =
        spamd::readAnswer(ok + "Spam: False ; -0.5 / 5.0\r\n\r\n", fault);
    ASSERT_TRUE(ham);
    EXPECT_FALSE(ham->spam);
    EXPECT_EQ(ham->score, "-0.5");

    const std::pair<std::string, const char*> refused[] = {
        {"SPAMD/1.1 75 EX_TEMPFAIL\r\n\r\n", "spamd answered 75 EX_TEMPFAIL"},
        {"SPAMD/1.0 76 Bad header line: (EOF)\r\n\r\n", "spamd answered 76 Bad header line: (EOF)"},
        {"HTTP/1.1 200 OK\r\n\r\n", "the answer is not spamd's"},
        {"", "the answer ended before its header did"},
        {ok + "Spam: True ; 1003.3 / 5.0\r\n", "the answer ended before its header did"},
        {ok + "Content-length: 13\r\nSpam: True ; 1003.3 / 5.0\r\n\r\nGTUBE",
         "the answer was cut short"},
        {ok + "Spam: True ; 9 / 5.0\r\nSpam: False ; 0 / 5.0\r\n\r\n",
         "the answer has two Spam headers"},
        {ok + "Content-length: 1\r\nContent-length: 1\r\nSpam: True ; 9 / 5\r\n\r\nX",
         "the answer's Content-length is not one number"},
        {ok + "Content-length: 1x\r\nSpam: True ; 9 / 5\r\n\r\nX",
         "the answer's Content-length is not one number"},
        {ok + "\r\n", "the answer has no Spam header"},
        {ok + "Spam: Maybe ; 9 / 5\r\n\r\n", "the Spam header is not a verdict"},
        {ok + "Spam: True ; 9\r\n\r\n", "the Spam header is not a verdict"},
        {ok + "Spam: True ; 1e3 / 5\r\n\r\n", "the Spam header is not a verdict"},
        {ok + "Spam: True / 9 ; 5\r\n\r\n", "the Spam header is not a verdict"},
        {ok + "Spam True\r\n\r\n", "a header line of the answer has no colon"},
    };
    for (const auto& [answer, reason] : refused) {
        SCOPED_TRACE(answer);
        fault.clear();
        EXPECT_FALSE(spamd::readAnswer(answer, fault));
        EXPECT_EQ(fault, reason);
    }
}

TEST(RspamdAnswer, ReadsTheActionScoreAndSymbols) {
    const ScanVerdict verdict = readRspamdAnswer(
        200, R"({"is_skipped":false,"score":15.5,"required_score":15.0,"action":"reject",)"
             R"("symbols":{"GTUBE":{"score":0},"MISSING_MID":{"score":2.5}}})");
    EXPECT_TRUE(verdict.spam);
    EXPECT_EQ(verdict.score, "15.5");
    EXPECT_EQ(verdict.scoreValue, 15.5);
    EXPECT_EQ(verdict.required, "15.0");
    EXPECT_EQ(verdict.rules, "GTUBE,MISSING_MID");
    EXPECT_FALSE(readRspamdAnswer(200, R"({"score":5.9,"action":"greylist"})").spam);
}

TEST(RspamdAnswer, WhatCannotBeTrustedFailsClosed) {
    const std::pair<int, std::string> answers[] = {
        {500, R"({"error":"internal"})"},
        {302, ""},
        {200, R"({"score":1,"action":"no action","action":"reject"})"},
        {200, "not json"},
        {200, R"({"score":"high","action":"reject"})"},
        {200, R"({"score":20})"},
        {200, R"(["reject",20])"},
    };
    for (const auto& [status, body] : answers) {
        SCOPED_TRACE(body);
        try {
            readRspamdAnswer(status, body);
            FAIL() << "taken";
        } catch (const CGIException& error) {
            EXPECT_STREQ(error.getMessage(),
                         "A CGI error happened: The spam check could not be made.");
            EXPECT_EQ(error.failure(), Failure::badGateway);
            EXPECT_TRUE(std::string(error.logDetail()).starts_with("rspamd: "));
        }
    }
}

TEST(ContentScan, TheScoreSettingOverridesTheScannersVerdict) {
    ContentScanSettings settings;
    const ScanVerdict spam{
        .spam = true, .score = "6", .scoreValue = 6, .required = "5", .rules = ""};
    EXPECT_TRUE(isSpam(settings, spam));
    settings.minScore = 7;
    EXPECT_FALSE(isSpam(settings, spam));
    settings.minScore = 6;
    EXPECT_TRUE(isSpam(settings, spam));
}

}  // namespace

TEST(ContentScan, OnlyAMailWhoseStatusSaysYesIsTagged) {
    const auto mailWith = [](std::vector<std::string> fields) {
        return mail::Message("a@example.org", {"b@example.org"}, std::move(fields), "Hi\r\n");
    };
    EXPECT_TRUE(isTaggedAsSpam(
        mailWith({"Subject: [SPAM] Hi\r\n", "X-Spam-Status: Yes, score=1000.0 required=5.0\r\n"})));
    EXPECT_FALSE(isTaggedAsSpam(mailWith({"Subject: Hi\r\n"})));
    EXPECT_FALSE(isTaggedAsSpam(mailWith({"X-Spam-Status: No, score=0.1\r\n"})));
}
