/*
 * Turns a submission into the JSON body of a webhook call. The json format gets the full
 * structure, while the two chat formats get a single text from chatText(). That text is escaped
 * first and cut afterwards, so the limit holds for the escaped form; the JSON quoting is left to
 * the writer as the last step. Uploaded files are described but their contents are not included.
 */
#include "delivery/webhook_payload.hpp"

#include "base/json_writer.hpp"

namespace {

using delivery::Submission;

std::string jsonPayload(const Submission& submission, std::int64_t unixTime) {
    json::Writer writer;
    writer.beginObject().key("type").string("form.submitted");
    writer.key("timestamp").string(delivery::rfc3339Of(unixTime));
    writer.key("data").beginObject();
    writer.key("subject").string(submission.subject);
    writer.key("to").string(submission.to);
    writer.key("from").string(submission.from);
    writer.key("fromName");
    // The key is present either way, and null tells a name that was not given from an empty one.
    if (submission.fromName) {
        writer.string(*submission.fromName);
    } else {
        writer.null();
    }
    // An array of pairs, not an object keyed by name, keeps the order of the fields and lets a
    // name occur twice.
    writer.key("fields").beginArray();
    for (const delivery::SubmittedField& field : submission.fields) {
        writer.beginObject().key("name").string(field.name).key("value").string(field.value);
        writer.endObject();
    }
    writer.endArray().key("attachments").beginArray();
    for (const delivery::SubmittedFile& file : submission.files) {
        writer.beginObject().key("name").string(file.name).key("type").string(file.type);
        writer.key("size").number(static_cast<std::int64_t>(file.size)).endObject();
    }
    writer.endArray().key("messageId").string(submission.messageId);
    writer.endObject().endObject();
    return writer.text();
}

// A chat's text: its own escapes, and the marks that make a word bold.
struct ChatStyle {
    bool escapesMarkup = false;  // Slack: &, < and > as entities
    // Written both before and after the words it marks.
    std::string_view bold;
    // In characters as json::characterCount() counts them, not in bytes.
    std::size_t limit = 0;
};

std::string chatEscaped(const ChatStyle& style, std::string_view text) {
    // Done for both styles and before anything is counted, so that cutToLimit() works on valid
    // UTF-8.
    const std::string valid = json::validUtf8(text);
    if (!style.escapesMarkup) {
        return valid;
    }
    std::string out;
    out.reserve(valid.size());
    // One pass over the input, so the '&' of an entity just written is not escaped again.
    for (const char c : valid) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

// `text` cut to the style's limit, with "…" and the note of how much was left out.
std::string cutToLimit(const ChatStyle& style, std::string text) {
    const std::size_t characters = json::characterCount(text);
    if (characters <= style.limit) {
        return text;
    }
    // The note's digits are at most those of the whole count, so it is sized from that.
    const auto noteFor = [](std::size_t cut) {
        return "\xE2\x80\xA6\n(" + std::to_string(cut) +
               " more characters left out; the mail has the whole form)";
    };
    // With a limit of 2000 and a text of 2500 characters, the note is sized at 62 and 1938
    // characters are kept. The 562 left out need one digit less, so the result has 1999. The limit
    // must be larger than the note, or this subtraction would wrap.
    const std::size_t room = style.limit - json::characterCount(noteFor(characters));
    std::size_t end = json::prefixBytes(text, room);
    // Never inside an entity: "&amp;" cut short would show as text.
    if (style.escapesMarkup) {
        // In escaped text each '&' begins an entity, so only the last one before the cut can be
        // split. In "a&lt;b" cut at 3 bytes, the '&' is at 1 and its ';' at 4, past the cut, so
        // the end moves back to 1.
        const std::size_t amp = text.rfind('&', end == 0 ? 0 : end - 1);
        if (amp != std::string::npos && text.find(';', amp) >= end) {
            end = amp;
        }
    }
    // Counted again because the end may have moved back, so that the note gives the number really
    // left out.
    const std::size_t kept = json::characterCount(std::string_view(text).substr(0, end));
    text.resize(end);
    return text + noteFor(characters - kept);
}

// The subject comes first, then the fields, then the files, so a text that is too long loses its
// attachments and last fields first.
std::string chatText(const ChatStyle& style, const Submission& submission) {
    std::string text;
    text.append(style.bold).append(chatEscaped(style, submission.subject)).append(style.bold);
    for (const delivery::SubmittedField& field : submission.fields) {
        text += '\n';
        text.append(style.bold).append(chatEscaped(style, field.name)).append(style.bold);
        text.append(": ").append(chatEscaped(style, field.value));
    }
    for (const delivery::SubmittedFile& file : submission.files) {
        text += "\nAttached: " + chatEscaped(style, file.name) + " (" + std::to_string(file.size) +
                " bytes)";
    }
    return cutToLimit(style, std::move(text));
}

}  // namespace

namespace delivery {

std::string webhookPayload(WebhookSettings::Format format, const Submission& submission,
                           std::int64_t unixTime) {
    json::Writer writer;
    switch (format) {
        case WebhookSettings::Format::json:
            return jsonPayload(submission, unixTime);
        case WebhookSettings::Format::slack:
            writer.beginObject().key("text");
            writer.string(chatText({true, "*", SLACK_TEXT_LIMIT}, submission));
            break;
        case WebhookSettings::Format::discord:
            writer.beginObject().key("content");
            writer.string(chatText({false, "**", DISCORD_CONTENT_LIMIT}, submission));
            // An empty "parse" list tells Discord to act on no mention in the content, so
            // "@everyone" typed into a form notifies nobody.
            writer.key("allowed_mentions").beginObject().key("parse").beginArray().endArray();
            writer.endObject();
            break;
    }
    // Closes the outer object that both chat formats opened; the json format has returned by then,
    // with a writer of its own.
    writer.endObject();
    return writer.text();
}

std::string rfc3339Of(std::int64_t unixTime) {
    // Howard Hinnant's days-to-civil: exact for every day of the proleptic Gregorian calendar,
    // with no call to the system's time functions, which differ between platforms.
    const std::int64_t days = (unixTime >= 0 ? unixTime : unixTime - 86399) / 86400;
    const std::int64_t seconds = unixTime - days * 86400;
    // Moves the start to 1 March of year 0, so that a leap day is the last day of its counted
    // year. For 951782400, day 11016, z is 730484, which gives era 4, dayOfEra 146096, yearOfEra
    // 399 and dayOfYear 365. The month index is then 11 and the day 29: 29 February 2000.
    const std::int64_t z = days + 719468;
    // Rounds down for a negative z too, so dayOfEra stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Index 0 is March, so 10 and 11 are January and February.
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February end the counted year but belong to the next calendar year, hence the 1.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const auto two = [](std::int64_t n) {
        return std::string(n < 10 ? "0" : "") + std::to_string(n);
    };
    std::string year4 = std::to_string(year);
    // Fills the year up to four digits, so 987 becomes "0987".
    year4.insert(0, year4.size() < 4 ? 4 - year4.size() : 0, '0');
    return year4 + "-" + two(month) + "-" + two(day) + "T" + two(seconds / 3600) + ":" +
           two(seconds / 60 % 60) + ":" + two(seconds % 60) + "Z";
}

}  // namespace delivery
