/*
 * Has spamd or rspamd score a finished message, brings either answer into one ScanVerdict, and
 * then passes, refuses or tags the message. askScanner sets the time limit, decides whether the
 * files go along and picks the scanner; askSpamd talks over a plain socket, askRspamd through the
 * HTTPS client and readRspamdAnswer. scannedMessage and scannedAgain both apply the verdict
 * through isSpam and judged, and differ in what they do when no verdict came. A tagged mail is
 * known later by the start of its status field, which statusField and isTaggedAsSpam share.
 */
#include "checks/content_scan.hpp"

#include <algorithm>
#include <climits>
#include <optional>

#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "checks/spam_check.hpp"
#include "checks/spamd_protocol.hpp"
#include "http/https_client.hpp"
#include "mail/tagged_message.hpp"
#include "mail/text_part_alone.hpp"
#include "net/socket.hpp"

namespace {

using Scanner = ContentScanSettings::Scanner;

const char* nameOf(Scanner scanner) noexcept {
    return scanner == Scanner::spamd ? "spamd" : "rspamd";
}

// Puts the scanner's name before the detail, so that the log tells which of the two failed.
[[noreturn]] void notMade(Scanner scanner, const std::string& detail,
                          Failure failure = Failure::badGateway) {
    spamCheckNotMade(std::string(nameOf(scanner)) + ": " + detail, failure);
}

// A socket's failure as the scan reports it: this host's own stays 500, a time-out 504, the
// rest 502.
[[noreturn]] void notMadeAfter(Scanner scanner, const SocketException& error) {
    const char* detail = error.logDetail();
    const Failure failure =
        error.failure() == Failure::internal || error.failure() == Failure::gatewayTimeout
            ? error.failure()
            : Failure::badGateway;
    notMade(scanner, detail ? detail : error.getMessage() ? error.getMessage() : "failed", failure);
}

// A rule's name as a header and the log may carry it: the bytes that rule names are made of.
std::string ruleName(std::string_view name) {
    // Other bytes are dropped, not replaced. Without commas a name cannot split the joined list,
    // and without CR or LF it cannot end a header line: "A,B" becomes "AB". A name may come out
    // empty, so callers test for that before joining.
    std::string kept;
    for (const char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-' || c == '.') {
            kept += c;
        }
    }
    return kept;
}

// A value for a request header line: the bytes a header line may carry.
std::string headerValue(std::string_view value) {
    // Drops control bytes, CR, LF and tab among them, so a value cannot begin a header line of its
    // own: "a\r\nb" becomes "ab". The cast keeps bytes from 0x80 up, which would be negative where
    // char is signed.
    std::string kept;
    for (const char c : value) {
        if (static_cast<unsigned char>(c) >= ' ' && c != 0x7F) {
            kept += c;
        }
    }
    return kept;
}

// Sends all the bytes or throws. A send may take only part of them, so each round waits again,
// with the time then left, and goes on from the first byte not taken.
void sendAll(Socket& socket, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        if (!socket.waitWritable(deadline.limitOf(-1))) {
            throw SocketException("The answer did not come in time.", Failure::gatewayTimeout);
        }
        // The socket takes its length as an int, so a longer text goes in pieces of at most
        // INT_MAX bytes.
        const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        bytes.remove_prefix(static_cast<std::size_t>(socket.send(bytes.data(), size)));
    }
}

ScanVerdict askSpamd(const ContentScanSettings& settings, const mail::Message& message,
                     Deadline deadline) {
    std::string answer;
    try {
        // A deadline that has already passed still gives the socket a limit of 1, not zero or
        // less.
        Socket socket(settings.host.c_str(), settings.port, std::max(1, deadline.limitOf(-1)));
        // The content is built before the head, which has to state its size.
        const std::string content = message.content();
        sendAll(socket, spamd::requestHead(content.size()) + content, deadline);
        char buffer[4096];
        // The loop goes on until the answer passes the limit, so one that is too large can be told
        // from one that just fits. At most one buffer is read beyond the limit.
        while (answer.size() <= MAX_SCAN_ANSWER_SIZE) {
            int got = 0;
            try {
                got = socket.receiveAvailable(buffer, sizeof buffer, deadline.limitOf(-1));
            } catch (const SocketException&) {
                // Closed or failed, the answer ends here: the reader tells whether that is early.
                break;
            }
            // Zero means that the time ran out, not that the answer ended: the end comes as the
            // exception caught above.
            if (got == 0) {
                notMade(Scanner::spamd, "no answer in time", Failure::gatewayTimeout);
            }
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    } catch (const SocketException& error) {
        notMadeAfter(Scanner::spamd, error);
    }
    // The loop also stops for size, and a cut answer must not be read as a whole one.
    if (answer.size() > MAX_SCAN_ANSWER_SIZE) {
        notMade(Scanner::spamd, "the answer is too large");
    }
    std::string fault;
    const std::optional<spamd::Verdict> verdict = spamd::readAnswer(answer, fault);
    if (!verdict) {
        notMade(Scanner::spamd, fault);
    }
    // The score is kept twice: its text for the log and the mail, as the scanner wrote it, and its
    // number for comparing with minScore.
    ScanVerdict result{.spam = verdict->spam,
                       .score = verdict->score,
                       .scoreValue = std::strtod(verdict->score.c_str(), nullptr),
                       .required = verdict->threshold,
                       .rules = {}};
    // Takes one name per round up to the next comma; the last has none, and the rest is then
    // emptied. Names left empty are skipped, so "A,,B" becomes "A,B" with no stray comma.
    std::string_view rules = verdict->rules;
    while (!rules.empty()) {
        const std::size_t comma = rules.find(',');
        const std::string name = ruleName(rules.substr(0, comma));
        if (!name.empty()) {
            result.rules += (result.rules.empty() ? "" : ",") + name;
        }
        rules.remove_prefix(comma == std::string_view::npos ? rules.size() : comma + 1);
    }
    return result;
}

}  // namespace

ScanVerdict readRspamdAnswer(int status, std::string_view body) {
    if (status != 200) {
        notMade(Scanner::rspamd, "the HTTP status " + std::to_string(status));
    }
    json::Value answer;
    try {
        answer = json::read(body, {.maxSize = MAX_SCAN_ANSWER_SIZE});
    } catch (const JSONException& error) {
        notMade(Scanner::rspamd,
                std::string("the answer is not valid JSON: ") + error.getMessage());
    }
    const json::Value* action = answer.member("action");
    const json::Value* score = answer.member("score");
    // Both are required, with their types, before anything is read from them: without an action or
    // a score there is no verdict to act on.
    if (action == nullptr || action->string() == nullptr || score == nullptr || !score->number()) {
        notMade(Scanner::rspamd, "the answer has no action and score");
    }
    // Only "reject" counts as spam here. Any other action leaves spam false, though a minScore in
    // the settings can still make the message spam by its score.
    ScanVerdict verdict{.spam = *action->string() == "reject",
                        .score = *score->numberText(),
                        .scoreValue = *score->number(),
                        .required = {},
                        .rules = {}};
    // A missing or non-numeric required_score is no fault: the field stays empty, and the texts
    // made from the verdict leave it out.
    if (const json::Value* required = answer.member("required_score");
        required != nullptr && required->number()) {
        verdict.required = *required->numberText();
    }
    if (const json::Value* symbols = answer.member("symbols");
        symbols != nullptr && symbols->object()) {
        // The rules are the names of the object's members; their values are not used.
        for (const json::Member& symbol : *symbols->object()) {
            const std::string name = ruleName(symbol.name);
            if (!name.empty()) {
                verdict.rules += (verdict.rules.empty() ? "" : ",") + name;
            }
        }
    }
    return verdict;
}

namespace {

ScanVerdict askRspamd(const ContentScanSettings& settings, const mail::Message& message,
                      const char* remoteAddress, std::string_view helo, Deadline deadline) {
    // One string of complete header lines, each ended by CRLF. Each value goes through headerValue
    // first, since a line break inside one would add a header to the request.
    std::string headers;
    if (remoteAddress != nullptr && *remoteAddress != '\0') {
        headers += "IP: " + headerValue(remoteAddress) + "\r\n";
    }
    headers += "From: " + headerValue(message.sender()) + "\r\n";
    // One Rcpt line for each recipient, not a joined list.
    for (const std::string& recipient : message.recipients()) {
        headers += "Rcpt: " + headerValue(recipient) + "\r\n";
    }
    headers += "Helo: " + headerValue(helo) + "\r\n";
    headers += "Queue-Id: " + headerValue(message.messageId()) + "\r\n";
    if (!settings.password.empty()) {
        headers += "Password: " + headerValue(settings.password) + "\r\n";
    }
    const std::string content = message.content();
    https::Post request;
    request.url = settings.url;
    request.contentType = "message/rfc822";
    request.body = content;
    request.extraHeaders = headers;
    request.deadline = deadline.at();
    request.maxAnswerBody = MAX_SCAN_ANSWER_SIZE;
    https::Answer answer;
    try {
        answer = https::post(request);
    } catch (const SocketException& error) {
        notMadeAfter(Scanner::rspamd, error);
    }
    return readRspamdAnswer(answer.status, answer.body);
}

// How the status field of a tagged mail begins.
constexpr std::string_view TAGGED_STATUS = "X-Spam-Status: Yes,";

// "X-Spam-Status: Yes, score=S required=R tests=A,B", folded before a rule name where the
// line would pass 78 characters.
std::string statusField(const ScanVerdict& verdict) {
    // The field must begin with TAGGED_STATUS, or isTaggedAsSpam would not know the mail again.
    std::string field = std::string(TAGGED_STATUS) + " score=" + verdict.score;
    if (!verdict.required.empty()) {
        field += " required=" + verdict.required;
    }
    if (!verdict.rules.empty()) {
        field += " tests=";
        std::size_t lineStart = 0;
        std::string_view rules = verdict.rules;
        bool first = true;
        while (!rules.empty()) {
            const std::size_t comma = rules.find(',');
            const std::string_view name = rules.substr(0, comma);
            // The 1 is the comma before the name. With 70 characters on the line, a name of 7
            // makes 78 and stays; one of 8 makes 79 and goes to the next line. The first name is
            // not folded, however long it is.
            if (!first && field.size() - lineStart + name.size() + 1 > 78) {
                field += ",\r\n\t";
                // The new line starts at the tab just added, so the tab counts towards its length.
                lineStart = field.size() - 1;
            } else if (!first) {
                field += ',';
            }
            field += name;
            first = false;
            rules.remove_prefix(comma == std::string_view::npos ? rules.size() : comma + 1);
        }
    }
    return field + "\r\n";
}

}  // namespace

ScanVerdict askScanner(const ContentScanSettings& settings, const mail::Message& message,
                       const char* remoteAddress, std::string_view helo, Deadline deadline) {
    // Building the reduced message and asking the scanner share this one limit, which can shorten
    // the caller's deadline but not extend it.
    const Deadline within =
        Deadline::in(std::chrono::milliseconds(CONTENT_SCAN_LIMIT_MS)).earlier(deadline);
    const std::size_t whole =
        settings.scanner == Scanner::spamd ? SPAMD_WHOLE_MESSAGE_SIZE : RSPAMD_WHOLE_MESSAGE_SIZE;
    // Past the size, the text alone, whatever its own size: the scanner scores the words.
    std::optional<mail::Message> alone;
    // A message of exactly the limit still goes whole.
    if (message.size() > whole) {
        alone.emplace(mail::textPartAlone(message));
    }
    // Refers to the message or to the reduced copy, without copying again; the copy is declared
    // outside the if so that it lives until the scanner has answered.
    const mail::Message& scanned = alone ? *alone : message;
    if (settings.scanner == Scanner::spamd) {
        return askSpamd(settings, scanned, within);
    }
    return askRspamd(settings, scanned, remoteAddress, helo, within);
}

bool isSpam(const ContentScanSettings& settings, const ScanVerdict& verdict) noexcept {
    // A minScore replaces the scanner's verdict in both directions. With 8 set, a score of 6
    // passes even if the scanner says spam, and a score of 8 is spam even if it does not.
    return settings.minScore ? verdict.scoreValue >= *settings.minScore : verdict.spam;
}

namespace {

// The verdict applied: ham as it is, spam refused or tagged.
mail::Message judged(const ContentScanSettings& settings, const mail::Message& message,
                     const ScanVerdict& verdict) {
    if (!isSpam(settings, verdict)) {
        return message;
    }
    // Any action other than tag refuses, so a message judged spam goes on only where tagging is
    // set.
    if (settings.action != ContentScanSettings::Action::tag) {
        refuseAsSpam(std::string(nameOf(settings.scanner)) + ": the score " + verdict.score +
                     (verdict.required.empty() ? "" : " (spam from " + verdict.required + ")") +
                     ", rules " + (verdict.rules.empty() ? "none" : verdict.rules));
    }
    return mail::taggedMessage(message, "[SPAM]",
                               {statusField(verdict), "X-Spam-Score: " + verdict.score + "\r\n"});
}

}  // namespace

ScannedMessage scannedMessage(const ContentScanSettings& settings, mail::Message message,
                              const char* remoteAddress, std::string_view helo, Deadline deadline) {
    ScanVerdict verdict;
    // Only the asking stands in the try. The refusal of spam is raised further down, outside it,
    // so it cannot be taken for a failed scan and spooled.
    try {
        verdict = askScanner(settings, message, remoteAddress, helo, deadline);
    } catch (const CGIException& error) {
        // Only these two mean that the scanner gave no verdict; any other failure is raised again,
        // even where unscanned mail is spooled.
        const bool unavailable =
            error.failure() == Failure::badGateway || error.failure() == Failure::gatewayTimeout;
        if (!settings.spoolsUnscanned || !unavailable) {
            throw;
        }
        return {std::move(message), error};
    }
    // Ham is moved out here; judged would copy it, files included.
    if (!isSpam(settings, verdict)) {
        return {std::move(message), std::nullopt};
    }
    return {judged(settings, message, verdict), std::nullopt};
}

mail::Message scannedAgain(const ContentScanSettings& settings, const mail::Message& message,
                           const char* remoteAddress, std::string_view helo, Deadline deadline) {
    // No failure is caught here, so a mail already kept unscanned is not handed back without a
    // verdict.
    return judged(settings, message, askScanner(settings, message, remoteAddress, helo, deadline));
}

bool isTaggedAsSpam(const mail::Message& message) noexcept {
    // Compares the start of each header field byte for byte, up to the comma after "Yes", so a
    // status of "No" does not match.
    return std::any_of(message.headerFields().begin(), message.headerFields().end(),
                       [](const std::string& field) {
                           return std::string_view(field).starts_with(TAGGED_STATUS);
                       });
}
