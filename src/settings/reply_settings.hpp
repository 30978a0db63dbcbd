// The reply to the visitor: a confirmation mailed to the address the form gave in "From",
// once the submission has been mailed or queued. A form that mails an address the visitor
// chose would let anyone mail anyone, so the reply carries the operator's text alone, goes
// out only where a spam check stands before it, and at most as often as its limit lets it to
// one address:
//   FORMLETTER_REPLY_FILE    a UTF-8 file: a "Subject:" line, an empty line, the body; it
//                            turns the reply on
//   FORMLETTER_REPLY_LIMIT   COUNT/WINDOW, as FORMLETTER_RATE_LIMIT reads it: replies to one
//                            address in any WINDOW (1/1d)
//   FORMLETTER_REPLY_NOT_TO  domains that get no reply, white space or commas between them
//                            (the domain of FORMLETTER_SENDER): the site's own, so that two
//                            forms never answer each other
// The request flow sends it (delivery/visitor_reply.hpp) after the limit's count
// (checks/reply_limit.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/state_settings.hpp"

class SettingReader;
struct ProofOfWork;
struct CaptchaSettings;

inline constexpr const char* REPLY_FILE_SETTING = "FORMLETTER_REPLY_FILE";
inline constexpr const char* REPLY_LIMIT_SETTING = "FORMLETTER_REPLY_LIMIT";
inline constexpr const char* REPLY_NOT_TO_SETTING = "FORMLETTER_REPLY_NOT_TO";

// The largest reply file taken: a confirmation is a few lines.
inline constexpr std::size_t MAX_REPLY_FILE_SIZE = 64 * 1024;

struct ReplySettings {
    std::string subject;  // the text after "Subject:", its leading blanks dropped
    std::string body;     // every byte after the empty line, as the file holds it
    RateLimit limit;
    // The domains that get no reply, each in lower case as the envelope writes them.
    std::vector<std::string> notTo;
    // The key of the keyed hash under which the limit records an address: derived from the
    // proof of work's key, else from the CAPTCHA's secret, never either of them itself.
    std::string recordKey;
};

// What the other settings that the reply stands on have already given.
struct ReplyPrerequisites {
    const ProofOfWork* proofOfWork = nullptr;
    const CaptchaSettings* captcha = nullptr;
    const std::string* sender = nullptr;  // FORMLETTER_SENDER, empty when not set
    const StateSettings* state = nullptr;
};

// The reply the settings describe, or none when FORMLETTER_REPLY_FILE is absent or empty.
// Raises the settings error (settings/setting_reader.hpp) whose detail names the setting and
// why: a file that cannot be read, is not UTF-8, holds a control byte in its Subject or does
// not have the shape above; the reply without the proof of work or a CAPTCHA, without
// FORMLETTER_SENDER or without FORMLETTER_STATE; a limit that is not COUNT/WINDOW; a list
// entry that is no host name; or FORMLETTER_REPLY_LIMIT or _NOT_TO set without the file.
std::optional<ReplySettings> replyFromSettings(const SettingReader& settings,
                                               const ReplyPrerequisites& before);
