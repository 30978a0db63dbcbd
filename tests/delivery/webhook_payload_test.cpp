// What the webhook posts: the JSON shape, Slack's and Discord's texts within their limits and
// escapes, and the Standard Webhooks signature.
#include "delivery/webhook_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "delivery/webhook.hpp"

namespace {

using delivery::Submission;
using Format = WebhookSettings::Format;

const std::string ellipsis = "\xE2\x80\xA6";
const std::string fffd = "\xEF\xBF\xBD";

Submission sample() {
    Submission submission;
    submission.subject = "Contact";
    submission.to = "team@example.org";
    submission.from = "visitor@example.com";
    submission.messageId = "<1.2@form.example.org>";
    submission.fields = {{"name", "Ada"}, {"topic", "a"}, {"topic", "b"}};
    return submission;
}

const std::string& stringAt(const json::Value& value, const char* name) {
    const json::Value* member = value.member(name);
    EXPECT_TRUE(member != nullptr && member->string() != nullptr) << name;
    static const std::string none;
    return member != nullptr && member->string() != nullptr ? *member->string() : none;
}

TEST(WebhookPayload, JsonCarriesTheFormInOrderWithFilesByNameTypeAndSize) {
    Submission submission = sample();
    submission.fromName = "Ada L.";
    submission.files = {{"cv.pdf", "application/pdf", 1234}};
    const json::Value payload =
        json::read(delivery::webhookPayload(Format::json, submission, 1767225600), {});
    EXPECT_EQ(stringAt(payload, "type"), "form.submitted");
    EXPECT_EQ(stringAt(payload, "timestamp"), "2026-01-01T00:00:00Z");
    const json::Value* data = payload.member("data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(stringAt(*data, "subject"), "Contact");
    EXPECT_EQ(stringAt(*data, "to"), "team@example.org");
    EXPECT_EQ(stringAt(*data, "from"), "visitor@example.com");
    EXPECT_EQ(stringAt(*data, "fromName"), "Ada L.");
    EXPECT_EQ(stringAt(*data, "messageId"), "<1.2@form.example.org>");
    const json::Value* fields = data->member("fields");
    ASSERT_TRUE(fields != nullptr && fields->array() != nullptr);
    std::string seen;
    for (const json::Value& field : *fields->array()) {
        seen += stringAt(field, "name") + "=" + stringAt(field, "value") + ";";
    }
    EXPECT_EQ(seen, "name=Ada;topic=a;topic=b;");
    const json::Value* files = data->member("attachments");
    ASSERT_TRUE(files != nullptr && files->array() != nullptr && files->array()->size() == 1);
    const json::Value& file = files->array()->front();
    EXPECT_EQ(stringAt(file, "name"), "cv.pdf");
    EXPECT_EQ(stringAt(file, "type"), "application/pdf");
    ASSERT_NE(file.member("size"), nullptr);
    EXPECT_EQ(*file.member("size")->numberText(), "1234");
}

TEST(WebhookPayload, JsonWithoutAFromNameSaysNullAndReplacesBadBytes) {
    Submission submission = sample();
    submission.fields = {{"note", "caf\xE9"}};
    const json::Value payload =
        json::read(delivery::webhookPayload(Format::json, submission, 0), {});
    const json::Value* data = payload.member("data");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->member("fromName"), nullptr);
    EXPECT_EQ(data->member("fromName")->kind(), json::Kind::null);
    EXPECT_EQ(stringAt(data->member("fields")->array()->front(), "value"), "caf" + fffd);
}

TEST(WebhookPayload, StampsRfc3339InUtc) {
    const struct {
        std::int64_t time;
        const char* text;
    } cases[] = {{0, "1970-01-01T00:00:00Z"},
                 {951782400, "2000-02-29T00:00:00Z"},
                 {1614265330, "2021-02-25T15:02:10Z"},
                 {4102444799, "2099-12-31T23:59:59Z"},
                 {-1, "1969-12-31T23:59:59Z"}};
    for (const auto& c : cases) {
        EXPECT_EQ(delivery::rfc3339Of(c.time), c.text) << c.time;
    }
}

// The chat text that a payload carries, read back as the receiver reads it.
std::string chatTextOf(Format format, const Submission& submission) {
    const json::Value payload = json::read(delivery::webhookPayload(format, submission, 0), {});
    return stringAt(payload, format == Format::slack ? "text" : "content");
}

TEST(WebhookPayload, ChatTextsEscapeAndStayWithinTheirLimits) {
    const std::string long5000(5000, 'x');
    std::vector<delivery::SubmittedField> thirty;
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("field" + std::to_string(i));
    }
    for (const std::string& name : names) {
        thirty.push_back({name, std::string_view(long5000).substr(0, 150)});
    }
    const struct {
        const char* what;
        Format format;
        std::vector<delivery::SubmittedField> fields;
        std::string holds;  // a part the text must hold
        std::string lacks;  // a part it must not hold
        bool cut;
    } cases[] = {
        {"a channel ping is text",
         Format::slack,
         {{"m", "<!channel> & <@U1>"}},
         "*m*: &lt;!channel&gt; &amp; &lt;@U1&gt;",
         "<!channel>",
         false},
        {"everyone is plain for Slack",
         Format::slack,
         {{"m", "@everyone"}},
         "*m*: @everyone",
         "&",
         false},
        {"a long message is cut", Format::slack, {{"m", long5000}}, ellipsis, "", true},
        {"thirty fields are cut", Format::slack, thirty, "*field0*: ", "*field29*", true},
        {"a bad byte is replaced", Format::slack, {{"m", "caf\xE9"}}, "*m*: caf" + fffd, "", false},
        {"Discord's lines",
         Format::discord,
         {{"m", "@everyone <@&1>"}},
         "**m**: @everyone <@&1>",
         "&amp;",
         false},
        {"a long message is cut", Format::discord, {{"m", long5000}}, ellipsis, "", true},
        {"thirty fields are cut", Format::discord, thirty, "**field0**: ", "**field29**", true},
        {"a bad byte is replaced",
         Format::discord,
         {{"m", "\xC3("}},
         "**m**: " + fffd + "(",
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Submission submission = sample();
        submission.fields = c.fields;
        const std::string text = chatTextOf(c.format, submission);
        const std::size_t limit = c.format == Format::slack ? delivery::SLACK_TEXT_LIMIT
                                                            : delivery::DISCORD_CONTENT_LIMIT;
        EXPECT_LE(json::characterCount(text), limit);
        EXPECT_NE(text.find(c.holds), std::string::npos) << text.substr(0, 200);
        if (!c.lacks.empty()) {
            EXPECT_EQ(text.find(c.lacks), std::string::npos);
        }
        EXPECT_EQ(
            text.find("more characters left out; the mail has the whole form") != std::string::npos,
            c.cut);
        const std::string heading = c.format == Format::slack ? "*Contact*\n" : "**Contact**\n";
        EXPECT_EQ(text.substr(0, heading.size()), heading);
    }
}

TEST(WebhookPayload, ACutNeverSplitsAnEscapeAndCountsWhatItLeftOut) {
    Submission submission = sample();
    const std::string ampersands(3000, '&');
    submission.fields = {{"m", ampersands}};
    const std::string text = chatTextOf(Format::slack, submission);
    const std::size_t cut = text.find(ellipsis);
    ASSERT_NE(cut, std::string::npos);
    // Up to the cut, whole entities only.
    const std::string kept = text.substr(text.find(": ") + 2, cut - text.find(": ") - 2);
    EXPECT_EQ(kept.size() % 5, 0u);
    EXPECT_EQ(kept.find_first_not_of("&amp;"), std::string::npos);
    const std::size_t whole = 10 + 5 + 3000 * 5;  // "*Contact*\n", "*m*: " and the entities
    const std::size_t left = whole - json::characterCount(text.substr(0, cut));
    const std::string note = std::to_string(left) + " more characters";
    EXPECT_EQ(text.substr(text.find('(') + 1, note.size()), note);
}

TEST(WebhookPayload, DiscordPingsNobody) {
    const json::Value payload =
        json::read(delivery::webhookPayload(Format::discord, sample(), 0), {});
    const json::Value* mentions = payload.member("allowed_mentions");
    ASSERT_NE(mentions, nullptr);
    const json::Value* parse = mentions->member("parse");
    ASSERT_TRUE(parse != nullptr && parse->array() != nullptr);
    EXPECT_TRUE(parse->array()->empty());
}

TEST(WebhookSignature, MatchesTheStandardWebhooksExample) {
    // The example that Standard Webhooks publishes with its reference libraries.
    const std::string key = *base64::decoded("MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw");
    EXPECT_EQ(delivery::signatureHeaders(key, "msg_p5jXN8AQM9LWM0D4loKWxJek", 1614265330,
                                         R"({"test": 2432232314})"),
              "webhook-id: msg_p5jXN8AQM9LWM0D4loKWxJek\r\n"
              "webhook-timestamp: 1614265330\r\n"
              "webhook-signature: v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=\r\n");
}

}  // namespace
