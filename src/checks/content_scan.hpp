// The content scan: the operator's own mail filter, SpamAssassin's spamd or rspamd
// (settings/content_scan_settings.hpp), scores the finished message exactly as it would go,
// headers, body and files, after every other check and before it is sent or queued. A CAPTCHA
// or a proof of work says that a browser was there; only the content says what was sent.
// Like every spam check it fails closed: no verdict, no mail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.hpp"
#include "base/errors.hpp"
#include "mail/message.hpp"
#include "settings/content_scan_settings.hpp"

// The scanner's verdict, in its own words.
struct ScanVerdict {
    bool spam = false;      // the scanner's own verdict: spamd's Spam, rspamd's reject action
    std::string score;      // "1003.3"
    double scoreValue = 0;  // the same, as a number
    std::string required;   // the score from which the scanner calls it spam; may be empty
    std::string rules;      // the names of the rules that hit, joined by commas
};

// The largest message each scanner is sent whole: spamc's default --max-size for spamd (500
// KiB; spamd's own client passes nothing larger, so a site's spamd is sized for that), rspamd's
// default max_message (50 MiB). A message larger than its scanner's is scanned without its
// files (mail::textPartAlone): the same header fields and the text the visitor typed, which is
// what the scanners score; the mail that goes keeps them.
inline constexpr std::size_t SPAMD_WHOLE_MESSAGE_SIZE = 500 * 1024;
inline constexpr std::size_t RSPAMD_WHOLE_MESSAGE_SIZE = 50 * 1024 * 1024;

// What the scanner says of `message` (or of its text part alone, past the size above), asked
// within CONTENT_SCAN_LIMIT_MS and before
// `deadline`. spamd gets SYMBOLS over SPAMC/1.5 (checks/spamd_protocol.hpp); rspamd a POST to
// its check path with the IP (`remoteAddress`, when set), From, Rcpt, Helo (`helo`) and
// Queue-Id (the Message-ID) headers, its answer's action and score read with the strict JSON
// reader. Raises CGIException "The spam check could not be made." with 502 when the scanner
// cannot be reached, fails, or answers what cannot be read (the log detail names the scanner
// and the reason), with 504 when the time passes, and with 500 when this host cannot make a
// socket.
ScanVerdict askScanner(const ContentScanSettings& settings, const mail::Message& message,
                       const char* remoteAddress, std::string_view helo, Deadline deadline);

// rspamd's answer to the check: its action ("reject" is spam), score and required_score,
// and the names of its symbols. Raises "The spam check could not be made." (502) for a status
// other than 200 (a redirect among them), a body that is not strict JSON (a member named
// twice among them), or one without a string action and a number score.
ScanVerdict readRspamdAnswer(int status, std::string_view body);

// Whether the verdict makes the message spam: its score from FORMLETTER_SPAM_SCORE up when
// that is set, else the scanner's own verdict.
bool isSpam(const ContentScanSettings& settings, const ScanVerdict& verdict) noexcept;

// What the scan made of a finished message: the message to send (as it was, or tagged), or,
// with FORMLETTER_SPAM_UNAVAILABLE=spool and no verdict to be had, the message as it was and
// the failure that kept the verdict from it, for the spool to keep it unscanned.
struct ScannedMessage {
    mail::Message message;
    std::optional<CGIException> notScanned;
};

// `message` scanned as askScanner says, `helo` the name the session greets the server with.
// Ham goes as it is. Spam is refused with CGIException "The spam check failed." (403; the log
// detail gives the scanner, the score and the rules), or, with the tag action, goes with
// "[SPAM] " before its Subject and X-Spam-Status and X-Spam-Score after it (mail/tagged_message:
// its Date and Message-ID those that the scanner saw), so that the owner's filter can sort it
// and nothing is lost to a wrong verdict. A scan that could not be made (502 or 504) is
// `notScanned` when the settings spool unscanned mail; otherwise, and for this host's own
// fault (500), raises what askScanner raises.
ScannedMessage scannedMessage(const ContentScanSettings& settings, mail::Message message,
                              const char* remoteAddress, std::string_view helo, Deadline deadline);

// The same for a mail that was kept unscanned, as the delivery command scans it before it
// goes: ham as it is, spam refused or tagged; a scan that cannot be made raises what
// askScanner raises, whatever the settings.
mail::Message scannedAgain(const ContentScanSettings& settings, const mail::Message& message,
                           const char* remoteAddress, std::string_view helo, Deadline deadline);

// Whether scannedMessage() tagged `message` as spam (its X-Spam-Status says Yes): a form that
// is mailed for the owner to sort, but that earns its sender nothing more, such as a reply.
bool isTaggedAsSpam(const mail::Message& message) noexcept;
