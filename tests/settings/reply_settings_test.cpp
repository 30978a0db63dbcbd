// The reply's settings: the file read into Subject and body, the defaults, and each value or
// missing companion that is refused loudly, naming its setting.
#include "settings/reply_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.hpp"
#include "settings/policy.hpp"
#include "support/setting_lookup.hpp"
#include "support/temp_folder.hpp"

namespace {

// Writes the bytes unchanged, as binary mode leaves CR LF alone, and returns the path in the form
// a setting takes. The stream is closed before the mode is set to owner access only, whatever the
// umask.
std::string written(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder.path / name;
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path.string();
}

// A site with the proof of work, a sender and a state folder: all that the reply needs.
Settings siteWith(const TempFolder& folder, const std::string& replyFile) {
    // Also writes pow.key into the folder each time it is called. The settings hold only paths, so
    // the folder has to outlive each policy that reads them.
    return {{"FORMLETTER_POW_KEY_FILE",
             written(folder, "pow.key", "0123456789abcdef0123456789abcdef-key\n")},
            {"FORMLETTER_STATE", folder.path.string()},
            {"FORMLETTER_SENDER", "forms@Site.test"},
            {"FORMLETTER_REPLY_FILE", replyFile}};
}

}  // namespace

TEST(ReplySettings, TheFileGivesSubjectAndBodyAndTheDefaultsHold) {
    TempFolder folder;
    // The Subject line and the gap end in CR LF and the body lines in LF, so both line ends are
    // tried in one file. The bytes E2 80 93 are a single en dash in UTF-8.
    const Settings settings = siteWith(
        folder, written(folder, "reply.txt",
                        "Subject: Danke \xE2\x80\x93 we received your message\r\n\r\nHello,\n"
                        "\nwe will answer soon.\n"));
    const OperatorPolicy policy(lookUpIn(settings));
    const ReplySettings* reply = policy.reply();
    // Has to be an ASSERT: the lines below use the pointer, and reply() gives null when there is
    // no reply.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->subject, "Danke \xE2\x80\x93 we received your message");
    // Only the blank line that separates Subject and body is dropped. The blank line within the
    // body and the last line end stay.
    EXPECT_EQ(reply->body, "Hello,\n\nwe will answer soon.\n");
    // Without FORMLETTER_REPLY_LIMIT the limit is one reply in 24 hours, which is 86400 seconds.
    EXPECT_EQ(reply->limit.count, 1u);
    EXPECT_EQ(reply->limit.windowSeconds, 24 * 3600);
    EXPECT_EQ(reply->notTo, std::vector<std::string>{"site.test"});
    EXPECT_EQ(reply->recordKey.size(), 32u);
    // The record key is 32 bytes long and must not repeat the text of the key file.
    EXPECT_EQ(reply->recordKey.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(OperatorPolicy(lookUpIn(Settings{})).reply(), nullptr);
}

TEST(ReplySettings, EachInvalidValueOrMissingCompanionNamesItsSetting) {
    TempFolder folder;
    const std::string good = written(folder, "good.txt", "Subject: Thanks\n\nWe got it.\n");
    const Settings site = siteWith(folder, good);
    // Takes one setting away from a site that is otherwise complete, so the refusal can only be
    // about that missing companion.
    const auto without = [&site](const char* name) {
        Settings settings = site;
        settings.erase(name);
        return settings;
    };
    const auto with = [&site](const std::string& name, const std::string& value) {
        Settings settings = site;
        settings[name] = value;
        return settings;
    };
    // Puts the bytes into a file of their own and makes it the reply file, with the rest of the
    // site left valid.
    const auto file = [&](const char* name, const std::string& bytes) {
        return with("FORMLETTER_REPLY_FILE", written(folder, name, bytes));
    };
    // A path as the test's system writes it.
    const auto at = [&folder](const char* name) { return (folder.path / name).string(); };
    // The literal in latin1.txt is split before the e because e is a hex digit, and "\xDFe" would
    // be read as one escape. The value "site.test, not_a domain!" is reported as "not_a", so a
    // list is split at spaces as well as commas. The last two cases have no reply file and show
    // that its companions are refused alone.
    const struct {
        Settings settings;
        std::string detail;  // the start of it
    } cases[] = {
        {without("FORMLETTER_POW_KEY_FILE"),
         "FORMLETTER_REPLY_FILE: is set, but neither FORMLETTER_POW_KEY_FILE nor "
         "FORMLETTER_CAPTCHA is"},
        {without("FORMLETTER_SENDER"), "FORMLETTER_REPLY_FILE: is set, but FORMLETTER_SENDER"},
        {with("FORMLETTER_REPLY_FILE", at("missing.txt")),
         "FORMLETTER_REPLY_FILE: " + at("missing.txt") + " does not exist"},
        {file("no-subject.txt", "Thanks\n\nWe got it.\n"),
         "FORMLETTER_REPLY_FILE: " + at("no-subject.txt") + ": its first line is not"},
        {file("no-gap.txt", "Subject: Thanks\nWe got it.\n"),
         "FORMLETTER_REPLY_FILE: " + at("no-gap.txt") + ": the Subject line is not followed"},
        {file("no-body.txt", "Subject: Thanks\n\n\n"),
         "FORMLETTER_REPLY_FILE: " + at("no-body.txt") + ": its body is empty"},
        {file("latin1.txt",
              "Subject: Danke\n\nGr\xFC\xDF"
              "e\n"),
         "FORMLETTER_REPLY_FILE: " + at("latin1.txt") + " is not UTF-8"},
        {file("control.txt", "Subject: Thanks\x01\n\nWe got it.\n"),
         "FORMLETTER_REPLY_FILE: " + at("control.txt") + ": its Subject holds a control byte"},
        {file("empty.txt", ""), "FORMLETTER_REPLY_FILE: " + at("empty.txt") + " is empty"},
        {with("FORMLETTER_REPLY_LIMIT", "once a day"),
         "FORMLETTER_REPLY_LIMIT: \"once a day\" is not COUNT/WINDOW"},
        {with("FORMLETTER_REPLY_NOT_TO", "site.test, not_a domain!"),
         "FORMLETTER_REPLY_NOT_TO: \"not_a\" is not a domain"},
        {{{"FORMLETTER_REPLY_LIMIT", "1/1d"}},
         "FORMLETTER_REPLY_LIMIT: is set, but FORMLETTER_REPLY_FILE is not"},
        {{{"FORMLETTER_REPLY_NOT_TO", "site.test"}},
         "FORMLETTER_REPLY_NOT_TO: is set, but FORMLETTER_REPLY_FILE is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        try {
            OperatorPolicy(lookUpIn(c.settings)).checkSettings();
            // Reached only when nothing was raised. It marks the failure and goes on, so the other
            // cases still run.
            ADD_FAILURE() << "taken";
        } catch (const Exception& error) {
            // Checked first because building a std::string from a null pointer is undefined.
            ASSERT_NE(error.logDetail(), nullptr);
            // Cuts the message to the length of the expected start, as some messages go on with
            // more than the case spells out. A shorter message is left whole and simply differs.
            EXPECT_EQ(std::string(error.logDetail()).substr(0, c.detail.size()), c.detail);
            EXPECT_EQ(error.failure(), Failure::internal);
        }
    }
}

TEST(ReplySettings, WithoutAStateTheReplyIsRefusedAsARateLimitWithoutOneIs) {
    TempFolder folder;
    Settings settings = siteWith(folder, written(folder, "r.txt", "Subject: Hi\n\nGot it.\n"));
    settings.erase("FORMLETTER_STATE");
    // Gives the proof of work a folder of its own in place of the state, and the refusal is still
    // the reply's, since its limit is kept in FORMLETTER_STATE.
    settings["FORMLETTER_POW_SPENT"] = folder.path.string();
    try {
        OperatorPolicy(lookUpIn(settings)).checkSettings();
        ADD_FAILURE() << "taken";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.logDetail()),
                  "FORMLETTER_REPLY_FILE: is set, but FORMLETTER_STATE, which keeps the reply "
                  "limit, is not");
    }
}
