// The built program under the operator's size limits, against the scripted server on
// 127.0.0.1:25: a form at or under a limit is mailed, one byte or one field over it gets the
// 413 page without any connection, with the limits at their defaults, lowered and raised; a
// limit that is not one is a settings error.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string steering =
    "SMTP=127.0.0.1&To=to%40example.org&From=from%40example.org&Subject=Hi&File=%2Fthanks.html";

// The steering fields and one visitor field, padded to exactly `bytes` bytes.
std::string bodyOfSize(std::size_t bytes) {
    const std::string start = steering + "&Message=";
    return start + std::string(bytes - start.size(), 'x');
}

// The steering fields and visitor fields up to `count` fields in all.
std::string bodyWithFields(std::size_t count) {
    std::string body = steering;
    for (std::size_t field = 5; field < count; ++field) {
        body += "&f=1";
    }
    return body;
}

const std::string thanks = "Location: /thanks.html\r\n\r\n";
const std::string tooLarge = errorPage("413 Content Too Large", cgiError("The form is too large."));

constexpr std::size_t MiB = 1024 * 1024;

struct LimitRow {
    const char* what;
    std::string body;
    Settings settings;
    bool mailed;
};

void runRows(const std::vector<LimitRow>& rows) {
    for (const LimitRow& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        ProgramRequest request = ProgramRequest::posting(row.body);
        request.environment = row.settings;
        const ProgramRun run = runProgram(request);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, row.mailed ? thanks : tooLarge);
        EXPECT_EQ(run.exitStatus, row.mailed ? 0 : 1);
        if (row.mailed) {
            EXPECT_TRUE(peer.received().ends_with("\r\n.\r\nQUIT\r\n"));
        } else {
            EXPECT_FALSE(peer.wasConnected());
        }
    }
}

}  // namespace

TEST(FormLimitsEndToEnd, TheBodyLimitAtUnderAndOverWithTheSettingLoweredAndRaised) {
    const std::string body = "FORMLETTER_MAX_BODY";
    runRows({
        {"the default, one byte under", bodyOfSize(8 * MiB - 1), {}, true},
        {"the default, at it", bodyOfSize(8 * MiB), {}, true},
        {"the default, one byte over", bodyOfSize(8 * MiB + 1), {}, false},
        {"lowered, under", bodyOfSize(999), {{body, "1000"}}, true},
        {"lowered, at", bodyOfSize(1000), {{body, "1000"}}, true},
        {"lowered, over", bodyOfSize(1001), {{body, "1000"}}, false},
        {"raised, past the default", bodyOfSize(8 * MiB + 1), {{body, "9437184"}}, true},
        {"raised, at", bodyOfSize(9 * MiB), {{body, "9437184"}}, true},
        {"raised, over", bodyOfSize(9 * MiB + 1), {{body, "9437184"}}, false},
        {"raised with a suffix, at", bodyOfSize(9 * MiB), {{body, "9M"}}, true},
        {"raised with a suffix, over", bodyOfSize(9 * MiB + 1), {{body, "9M"}}, false},
        {"lowered with a suffix, over", bodyOfSize(1025), {{body, "1k"}}, false},
    });
}

// A limit that is not a size is the operator's fault: 500, before any connection, and the
// log names it.
TEST(FormLimitsEndToEnd, ALimitThatIsNotASizeOrCountIsASettingsErrorBeforeAnyConnection) {
    const std::pair<Settings, std::string> cases[] = {
        {{{"FORMLETTER_MAX_BODY", "9 MB"}},
         "FORMLETTER_MAX_BODY: \"9 MB\" is not a number of bytes, with or without K, M or G"},
        {{{"FORMLETTER_MAX_FIELDS", "1e3"}},
         "FORMLETTER_MAX_FIELDS: \"1e3\" is not a whole number"},
    };
    const std::string page = cgiError("The operator settings are not valid.");
    for (const auto& [settings, detail] : cases) {
        SCOPED_TRACE(detail);
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        ProgramRequest request = ProgramRequest::posting(bodyOfSize(100));
        request.environment = settings;
        request.environment.emplace_back("FORMLETTER_LOG", "on");
        const ProgramRun run = runProgram(request);
        EXPECT_EQ(run.output, errorPage("500 Internal Server Error", page));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.errorOutput, "formletter: " + page + " (" + detail + ")\n");
        EXPECT_FALSE(peer.wasConnected());
    }
}

TEST(FormLimitsEndToEnd, TheFieldLimitAtUnderAndOverWithTheSettingLoweredAndRaised) {
    const std::string fields = "FORMLETTER_MAX_FIELDS";
    runRows({
        {"the default, one under", bodyWithFields(999), {}, true},
        {"the default, at it", bodyWithFields(1000), {}, true},
        {"the default, one over", bodyWithFields(1001), {}, false},
        {"lowered, under", bodyWithFields(9), {{fields, "10"}}, true},
        {"lowered, at", bodyWithFields(10), {{fields, "10"}}, true},
        {"lowered, over", bodyWithFields(11), {{fields, "10"}}, false},
        {"raised, at", bodyWithFields(5000), {{fields, "5000"}}, true},
        {"raised, over", bodyWithFields(5001), {{fields, "5000"}}, false},
    });
}

// The limit counts what arrives: a CONTENT_LENGTH far past it with a small body is served.
TEST(FormLimitsEndToEnd, AHugeAnnouncedLengthWithASmallBodyEndedByALineFeedIsStillMailed) {
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    ProgramRequest request;
    request.contentLength = "99999999999";
    request.body = bodyOfSize(200) + "\r\n";
    const ProgramRun run = runProgram(request);
    EXPECT_EQ(run.output, thanks);
    EXPECT_EQ(run.exitStatus, 0);
}

// A body that stops short of its length with no line end was cut on its way: 400, no mail.
TEST(FormLimitsEndToEnd, ABodyCutShortOfItsLengthIsRefusedAndNothingIsSent) {
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    ProgramRequest request;
    request.contentLength = "400";
    request.body = bodyOfSize(200);
    request.environment = {{"FORMLETTER_LOG", "1"}};
    const ProgramRun run = runProgram(request);
    const std::string page = cgiError("The form arrived incomplete.");
    EXPECT_EQ(run.output, errorPage("400 Bad Request", page));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errorOutput, "formletter: " + page + "\n");
    EXPECT_FALSE(peer.wasConnected());
}
