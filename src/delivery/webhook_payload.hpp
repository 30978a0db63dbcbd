// What the webhook posts for one submission, in the operator's format
// (settings/webhook_settings.hpp). Every text goes out as UTF-8: a value that is not has each
// invalid run replaced by U+FFFD (base/json_writer.hpp). Raises only std::bad_alloc.
//   json     {"type":"form.submitted","timestamp":"<RFC 3339, UTC>","data":{"subject":…,
//            "to":…,"from":…,"fromName":… or null,"fields":[{"name":…,"value":…},…],
//            "attachments":[{"name":…,"type":…,"size":…},…],"messageId":…}}
//   slack    {"text":…}: the subject in bold as a heading, then "*name*: value" lines, with
//            &, < and > escaped as Slack's mrkdwn requires, so that a visitor's <!channel>
//            is text; at most SLACK_TEXT_LIMIT characters
//   discord  {"content":…,"allowed_mentions":{"parse":[]}}: the same lines in Discord's bold,
//            at most DISCORD_CONTENT_LIMIT characters; no mention pings anyone
// A text over its limit is cut at a character, never inside an escape, and ends with
// "…" and a note of how much was left out: the receiver never refuses the call for its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/webhook_settings.hpp"

namespace delivery {

// Slack shows no more of a message's text than this (longer ones are cut by Slack itself,
// without saying so).
inline constexpr std::size_t SLACK_TEXT_LIMIT = 4000;
// Discord refuses a message whose content is longer.
inline constexpr std::size_t DISCORD_CONTENT_LIMIT = 2000;

struct SubmittedField {
    std::string_view name;
    std::string_view value;
};

struct SubmittedFile {
    std::string_view name;
    std::string_view type;
    std::size_t size = 0;
};

// One submission as the mail carries it: the visitor's fields in form order, repeats kept,
// steering and token fields already left out.
struct Submission {
    std::string_view subject;
    std::string_view to;
    std::string_view from;
    std::optional<std::string_view> fromName;
    std::vector<SubmittedField> fields;
    std::vector<SubmittedFile> files;
    std::string_view messageId;
};

// The body to post in `format`, `unixTime` the moment it is stamped with (json only).
std::string webhookPayload(WebhookSettings::Format format, const Submission& submission,
                           std::int64_t unixTime);

// "YYYY-MM-DDTHH:MM:SSZ" for the Unix time `unixTime`: RFC 3339 in UTC.
std::string rfc3339Of(std::int64_t unixTime);

}  // namespace delivery
