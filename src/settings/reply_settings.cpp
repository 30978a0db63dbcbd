/*
 * Reads the automatic reply's settings into a ReplySettings, or gives none when no reply file is
 * named. The prerequisites are checked first, since the later steps use the sender and a spam
 * check's secret without testing for null. Then the file is split into subject and body, the limit
 * and the excluded domains are read, and the key for the limit's records is derived. Any fault
 * ends the reading with a settings error.
 */
#include "settings/reply_settings.hpp"

#include <string_view>

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "mail/encoded_words.hpp"
#include "settings/captcha_settings.hpp"
#include "settings/proof_of_work_settings.hpp"
#include "settings/setting_reader.hpp"

namespace {

// Must stay a text that rateLimitOf accepts, as its result is used without a test.
constexpr const char* DEFAULT_REPLY_LIMIT = "1/1d";
// Names what the derived key is for, so that it equals no other value made from the secret.
constexpr std::string_view RECORD_KEY_LABEL = "formletter reply limit record key";

// The line at the start of `text`, without its LF or CR LF, and the text after it.
std::string_view takeLine(std::string_view& text) {
    // Without a line feed the rest of the text is the line and nothing remains, so an empty result
    // can mean an empty line or the end of the text.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

void readReplyFile(const SettingReader& settings, ReplySettings& reply) {
    const std::string path = settings.text(REPLY_FILE_SETTING);
    const std::string bytes = settings.textFile(REPLY_FILE_SETTING, MAX_REPLY_FILE_SIZE);
    if (!mail::isUtf8(bytes)) {
        settings.refuse(REPLY_FILE_SETTING, path + " is not UTF-8");
    }
    // These views point into the bytes read above, which must outlive them.
    std::string_view rest = bytes;
    std::string_view subject = takeLine(rest);
    constexpr std::string_view field = "Subject:";
    if (!subject.starts_with(field)) {
        settings.refuse(REPLY_FILE_SETTING, path + ": its first line is not \"Subject: ...\"");
    }
    subject.remove_prefix(field.size());
    while (subject.starts_with(' ') || subject.starts_with('\t')) {
        subject.remove_prefix(1);
    }
    // The cast keeps UTF-8 bytes of 0x80 and above from counting as negative, and so as control
    // bytes, where char is signed. A tab inside the subject is refused; leading ones are already
    // gone.
    for (const char c : subject) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            settings.refuse(REPLY_FILE_SETTING, path + ": its Subject holds a control byte");
        }
    }
    if (subject.empty()) {
        settings.refuse(REPLY_FILE_SETTING, path + ": its Subject is empty");
    }
    // The end of the text is tested first, since takeLine would return an empty line there too.
    // The call also consumes the separator: after "Subject: Hi", an empty line and "Text", only
    // "Text" is left as the body. A separator line holding a space is refused.
    if (rest.empty() || !takeLine(rest).empty()) {
        settings.refuse(REPLY_FILE_SETTING,
                        path + ": the Subject line is not followed by an empty line");
    }
    if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        settings.refuse(REPLY_FILE_SETTING, path + ": its body is empty");
    }
    reply.subject = subject;
    reply.body = rest;
}

std::vector<std::string> domainsOf(const SettingReader& settings, const std::string& sender) {
    std::vector<std::string> domains;
    if (!settings.isSet(REPLY_NOT_TO_SETTING)) {
        domains.push_back(lowerAsciiText(sender.substr(sender.rfind('@') + 1)));
        return domains;
    }
    anyListEntry(settings.text(REPLY_NOT_TO_SETTING), [&](std::string_view entry) {
        if (!isHostName(entry)) {
            settings.refuse(REPLY_NOT_TO_SETTING, quoted(entry) + " is not a domain");
        }
        // Returning false keeps the walk going, so that each entry is checked and stored.
        domains.push_back(lowerAsciiText(entry));
        return false;
    });
    return domains;
}

// The proof of work's key is the operator's alone; the CAPTCHA's secret is shared with its
// provider, so it serves only where no key of the site's own is set.
std::string recordKeyOf(const ReplyPrerequisites& before) {
    // One of the two checks must be present, which replyFromSettings ensures before it calls this.
    const std::string& secret =
        before.proofOfWork != nullptr ? before.proofOfWork->key : before.captcha->secret;
    // Another secret gives another key, and so does turning on proof of work beside a CAPTCHA.
    const sha256::Digest key = sha256::hmac(secret, RECORD_KEY_LABEL);
    return std::string(key.begin(), key.end());
}

}  // namespace

std::optional<ReplySettings> replyFromSettings(const SettingReader& settings,
                                               const ReplyPrerequisites& before) {
    if (!settings.isSet(REPLY_FILE_SETTING)) {
        for (const char* name : {REPLY_LIMIT_SETTING, REPLY_NOT_TO_SETTING}) {
            if (settings.isSet(name)) {
                settings.refuse(name, "is set, but FORMLETTER_REPLY_FILE is not");
            }
        }
        return std::nullopt;
    }
    // A reply that anyone could set off would mail anyone: a spam check must stand first.
    if (before.proofOfWork == nullptr && before.captcha == nullptr) {
        settings.refuse(REPLY_FILE_SETTING,
                        "is set, but neither FORMLETTER_POW_KEY_FILE nor FORMLETTER_CAPTCHA is");
    }
    if (before.sender == nullptr || before.sender->empty()) {
        settings.refuse(REPLY_FILE_SETTING, "is set, but FORMLETTER_SENDER is not");
    }
    if (before.state == nullptr) {
        settings.refuse(REPLY_FILE_SETTING,
                        "is set, but FORMLETTER_STATE, which keeps the reply limit, is not");
    }
    ReplySettings reply;
    readReplyFile(settings, reply);
    std::optional<RateLimit> limit = limitFromSetting(settings, REPLY_LIMIT_SETTING);
    // The default is built without the setting's name, so it is filled in here.
    if (!limit) {
        limit = rateLimitOf(DEFAULT_REPLY_LIMIT);
        limit->setting = REPLY_LIMIT_SETTING;
    }
    reply.limit = std::move(*limit);
    reply.notTo = domainsOf(settings, *before.sender);
    reply.recordKey = recordKeyOf(before);
    return reply;
}
