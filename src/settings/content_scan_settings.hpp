// The content scan's settings (checks/content_scan.hpp): a mail filter of the operator's own
// scores the finished message before it goes, and a limit on the links a form may carry.
//   FORMLETTER_SPAMD                 host[:port] of SpamAssassin's spamd (port 783)
//   FORMLETTER_RSPAMD                http:// or https:// URL of rspamd's normal worker
//                                    (port 11333)
//   FORMLETTER_RSPAMD_PASSWORD_FILE  the file whose first line is rspamd's password
//   FORMLETTER_SPAM_SCORE            the score from which a message is spam (the scanner's
//                                    own verdict: spamd's threshold, rspamd's reject action)
//   FORMLETTER_SPAM_ACTION           refuse (the form is refused) or tag (the mail goes,
//                                    marked)
//   FORMLETTER_SPAM_UNAVAILABLE      refuse (no verdict, no mail) or spool (the mail is kept
//                                    unscanned and scanned by the delivery command)
//   FORMLETTER_MAX_LINKS             the most links the visitor's fields may hold together
//                                    (no limit)
// The password is never part of an error's text or log detail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/https_client.hpp"

class SettingReader;

inline constexpr const char* SPAMD_SETTING = "FORMLETTER_SPAMD";
inline constexpr const char* RSPAMD_SETTING = "FORMLETTER_RSPAMD";
inline constexpr const char* RSPAMD_PASSWORD_FILE_SETTING = "FORMLETTER_RSPAMD_PASSWORD_FILE";
inline constexpr const char* SPAM_SCORE_SETTING = "FORMLETTER_SPAM_SCORE";
inline constexpr const char* SPAM_ACTION_SETTING = "FORMLETTER_SPAM_ACTION";
inline constexpr const char* SPAM_UNAVAILABLE_SETTING = "FORMLETTER_SPAM_UNAVAILABLE";
inline constexpr const char* MAX_LINKS_SETTING = "FORMLETTER_MAX_LINKS";

inline constexpr int SPAMD_DEFAULT_PORT = 783;
inline constexpr int RSPAMD_DEFAULT_PORT = 11333;
// The scan, from the connection to the end of the answer, takes at most this long.
inline constexpr int CONTENT_SCAN_LIMIT_MS = 10000;
// The largest answer taken from a scanner: a verdict and its rule names.
inline constexpr std::size_t MAX_SCAN_ANSWER_SIZE = 256 * 1024;

struct ContentScanSettings {
    enum class Scanner { spamd, rspamd };
    enum class Action { refuse, tag };
    Scanner scanner = Scanner::spamd;
    std::string host;  // spamd's
    int port = SPAMD_DEFAULT_PORT;
    https::Url url;                  // rspamd's
    std::string password;            // rspamd's; empty: none sent
    std::optional<double> minScore;  // none: the scanner's own verdict
    Action action = Action::refuse;
    // With FORMLETTER_SPAM_UNAVAILABLE=spool: a scanner that is down, slow or unreadable keeps
    // the mail in the spool, unscanned, instead of refusing the form.
    bool spoolsUnscanned = false;
};

// The scan the settings describe, or none when neither FORMLETTER_SPAMD nor FORMLETTER_RSPAMD
// is set. Raises the settings error (settings/setting_reader.hpp) for both set at once, a spamd
// that is not host[:port], an rspamd that is not an http:// or https:// URL with a host, an
// https:// URL in a build without TLS, a password file that breaks its kind's rules, a score
// that is not a decimal number, an action other than refuse or tag, a FORMLETTER_SPAM_UNAVAILABLE
// other than refuse or spool, or spool without FORMLETTER_SPOOL, or one of the other settings
// without a scanner.
std::optional<ContentScanSettings> contentScanFromSettings(const SettingReader& settings);

// FORMLETTER_MAX_LINKS, or none when it is not set. Raises the settings error for a value
// that is not a count.
std::optional<std::uint64_t> maxLinksFromSettings(const SettingReader& settings);
