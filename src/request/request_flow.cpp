#include "request/request_flow.hpp"

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/failure_log.hpp"
#include "cgi/cors.hpp"
#include "cgi/form.hpp"
#include "cgi/json_answer.hpp"
#include "cgi/operator_page.hpp"
#include "cgi/reply.hpp"
#include "cgi/text_stream.hpp"
#include "checks/allowlists.hpp"
#include "checks/attachment_check.hpp"
#include "checks/captcha.hpp"
#include "checks/content_scan.hpp"
#include "checks/link_count.hpp"
#include "checks/origins.hpp"
#include "checks/proof_of_work.hpp"
#include "checks/rate_limit.hpp"
#include "checks/traps.hpp"
#include "delivery/archive.hpp"
#include "delivery/smtp_delivery.hpp"
#include "delivery/spool.hpp"
#include "delivery/webhook_payload.hpp"
#include "delivery/webhook_spool.hpp"
#include "mail/message_builder.hpp"
#include "mail/smtp_session.hpp"
#include "request/http_status.hpp"
#include "request/visitor_reply_step.hpp"
#include "settings/error_page_settings.hpp"
#include "settings/policy.hpp"

namespace {

const char* const reservedFields[] = {"Subject", "File",   "SMTP",    "To",
                                      "From",    "ToName", "FromName"};

// Neither steering fields, nor the operator's trap fields, nor the proof of work, nor a
// CAPTCHA's token go into the mail. The policy's checks have been made by the time the body
// is built.
bool staysOutOfBody(const char* name, const OperatorPolicy& policy) {
    return isReservedField(name) || isTrapField(policy, name) || isTokenField(policy, name) ||
           (policy.proofOfWork() != nullptr && std::strcmp(name, PROOF_OF_WORK_FIELD) == 0);
}

// One line of the body for each visitor field, in form order; steering fields leave no trace.
// Without a webhook, which reads the visitor's fields again once the mail has gone, the body
// is made in the memory of the form's own body where it can be (ArgumentList::joinInPlace),
// and those fields leave the form: a large form then costs one large buffer, not two.
std::string visitorFields(CGI& form, const OperatorPolicy& policy) {
    // Which fields go is asked once each; the body is sized first, so that it is built in one
    // allocation, with the room that its wire form will take. The texts come with their
    // lengths: no value is measured, or walked, more than the copy takes.
    constexpr std::string_view between = ": ";
    constexpr std::string_view after = "\n\n";
    std::vector<bool> kept(static_cast<std::size_t>(form.count()));
    std::size_t size = 0;
    for (int i = 0; i < form.count(); ++i) {
        if (!staysOutOfBody(form.nameAt(i), policy)) {
            kept[static_cast<std::size_t>(i)] = true;
            size += form.nameTextAt(i).size() + between.size() + form.valueTextAt(i).size() +
                    after.size();
        }
    }
    const std::size_t room = mail::MessageBuilder::roomForWire(size);
    if (policy.webhook() == nullptr) {
        if (std::optional<std::string> joined = form.joinInPlace(kept, between, after, room)) {
            return std::move(*joined);
        }
    }
    std::string body;
    body.reserve(room);
    for (int i = 0; i < form.count(); ++i) {
        if (!kept[static_cast<std::size_t>(i)]) {
            continue;
        }
        body.append(form.nameTextAt(i));
        body.append(between);
        body.append(form.valueTextAt(i));
        body.append(after);
    }
    return body;
}

// Writes the line that `lineOf` makes when the operator asked for a log (`policy` null: the
// settings could not be read). The line goes before the answer: Apache stops reading the
// program's standard error once the answer has ended. A line that cannot be made or
// written must not change the answer.
// Each line carries the client's address and, where the web server adds none, the time, so
// that it can be matched to the access log.
template <typename LineOf>
void writeLog(const RequestContext& context, const OperatorPolicy* policy, LineOf lineOf) noexcept {
    if (policy == nullptr || !policy->logsFailures() || !context.errorLog) {
        return;
    }
    try {
        const std::time_t now = std::time(nullptr);
        const bool stamped = context.logsTime != nullptr && context.logsTime();
        context.errorLog(lineOf(logTags(stamped ? &now : nullptr, context.remoteAddress)));
    } catch (...) {
    }
}

// How far the answer has got. `successSent`: a success and its status have gone out: the
// redirect or {"ok":true} for a mailed form (or a filled trap), or the answer to a preflight
// or a challenge; an error after it must not write a second status. `allowOrigin`: the
// listed origin that the request came from, whose scripts may read every answer to it.
struct Answer {
    bool successSent = false;
    std::string allowOrigin;
};

// A mailed form's answer: {"ok":true} for a script that asked for JSON, which needs no
// "File", and the redirect to "File" for a browser.
// A queued form gets the same answer, which JSON tells apart with "queued":true.
void answerMailed(const RequestContext& context, const CGI& form, Answer& answer,
                  bool queued = false) {
    if (wantsJsonAnswer(context.accept)) {
        writeJsonSuccess(context.output, answer.allowOrigin, queued);
    } else {
        writeRedirect(context.output, form.value("File"), answer.allowOrigin);
    }
    answer.successSent = true;
}

// The form's server as "host:port".
std::string formServer(const CGI& form, const RequestContext& context) {
    return std::string(form.value("SMTP")) + ":" + std::to_string(context.smtpPort);
}

// The server a form's mail goes to, as the log names it.
std::string serverOf(const OperatorPolicy& policy, const CGI& form, const RequestContext& context) {
    if (const Relay* relay = policy.relay()) {
        return relay->host + ":" + std::to_string(relay->port);
    }
    return formServer(form, context);
}

// "<what> to <recipients> as <Message-ID>, <size> bytes": the start of the line that the log
// writes for a mail, so that the operator can find it in the mail server's own log.
std::string mailLine(const char* what, const mail::Message& message) {
    std::string line = what;
    line += " to ";
    for (std::size_t i = 0; i < message.recipients().size(); ++i) {
        line += (i == 0 ? "" : ", ") + message.recipients()[i];
    }
    line += " as ";
    line += message.messageId();
    return line + ", " + std::to_string(message.size()) + " bytes";
}

// The log's line for a mailed form: whom it went to, its Message-ID and size, and which server
// took it.
std::string mailedLine(const mail::Message& message, const OperatorPolicy& policy, const CGI& form,
                       const RequestContext& context) {
    return mailLine("Mailed", message) + ", accepted by " + serverOf(policy, form, context) + ".";
}

// Counts the form against the operator's rate limits, if any: it is about to be mailed.
void countAgainstLimits(const RequestContext& context, const OperatorPolicy& policy,
                        Deadline deadline) {
    if (const StateSettings* state = policy.state()) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        countForm(*state, context.remoteAddress, now.count(), deadline);
    }
}

// A filled trap gets the answer a person would get, so a bot learns nothing, and no mail.
// Its log line names the field, never what was typed into it.
void answerTrap(const RequestContext& context, const CGI& form, const OperatorPolicy& policy,
                const char* trap, Answer& answer) {
    if (!wantsJsonAnswer(context.accept) || form.contains("File")) {
        checkRedirect(policy, form.value("File"));
    }
    // Counted as the mail it pretends to be: past a limit the bot meets the refusal a person
    // would.
    countAgainstLimits(context, policy, policy.stepsDeadline(context.began));
    writeLog(context, &policy, [trap](const std::string& tags) {
        return logLine(
            ("The trap field " + std::string(trap) + " was filled in; nothing was sent.").c_str(),
            nullptr, tags);
    });
    answerMailed(context, form, answer);
}

bool isChallengeRequest(const RequestContext& context) noexcept {
    return context.method != nullptr && std::strcmp(context.method, "GET") == 0 &&
           context.query != nullptr && std::strcmp(context.query, "challenge") == 0;
}

// A challenge proves nothing until it is solved, so any page may have one; a listed origin's
// script may also read it, as it may read the answer to its form.
void answerChallenge(const RequestContext& context, const OperatorPolicy& policy,
                     const ProofOfWork& proofOfWork, Answer& answer) {
    if (policy.checksOrigins()) {
        try {
            answer.allowOrigin = allowedOrigin(policy, context.origin, context.referer);
        } catch (const CGIException& error) {
            if (error.failure() != Failure::refused) {
                throw;
            }
        }
    }
    const std::string challenge =
        issueChallenge(proofOfWork, static_cast<std::int64_t>(std::time(nullptr)));
    writeUncachedJson(context.output, challenge, answer.allowOrigin);
    answer.successSent = true;
}

// Each file of the form as the mail attaches it, in form order, once all have passed: a form
// with one refused file sends nothing.
std::vector<mail::Attachment> attachmentsOf(const CGI& form, const OperatorPolicy& policy) {
    std::vector<mail::Attachment> attachments;
    for (const FormFile& file : form.files()) {
        const std::string_view type = attachmentTypeOf(policy, file);
        attachments.push_back({file.name, std::string(type), file.bytes});
    }
    return attachments;
}

// The proof of work that a form spent, given back when the form leaves before a server took
// its mail (a refusal, a server that cannot be reached, a fault found after the greeting), so
// that the visitor's honest retry is not refused as a replay. Once a server has taken the
// mail it stays spent.
class SpentUntilMailed {
public:
    SpentUntilMailed() = default;
    SpentUntilMailed(const SpentUntilMailed&) = delete;
    SpentUntilMailed& operator=(const SpentUntilMailed&) = delete;
    ~SpentUntilMailed() {
        if (solution) {
            solution->giveBack();
        }
    }

    void hold(SpentSolution spent) { solution.emplace(std::move(spent)); }
    // The server has accepted the mail: nothing is given back.
    void mailed() noexcept { solution.reset(); }

private:
    std::optional<SpentSolution> solution;
};

// The checks that need only the form and the settings, before anything is spent or any
// server hears of the form: the files, and what the operator's lists allow the form to name.
// A list that is not set reads nothing, so that a form without settings meets its faults in
// the order of the mail steps below (a missing "To" after the greeting).
void checkFormAgainstSettings(const CGI& form, const OperatorPolicy& policy,
                              std::vector<mail::Attachment>& attachments) {
    attachments = attachmentsOf(form, policy);
    if (policy.relay() == nullptr) {
        checkServer(policy, form.value("SMTP"));
    }
    if (!policy.recipientList().empty()) {
        checkRecipient(policy, form.value("To"));
    }
    // Only a "File" that is there is checked here. A missing one fails at the redirect, after
    // the mail has gone: a form's faults are reported in the order of these steps.
    if (form.contains("File")) {
        checkRedirect(policy, form.value("File"));
    }
}

// The mail of the form, its body `body` (visitorFields), its Message-ID naming `hostName`.
// Raises what form.value() raises for a missing "To", "From" or "Subject", or SMTPException
// "Invalid address.", in that order; then, the last check before the mail goes, what the
// content scan raises (or, with FORMLETTER_SPAM_UNAVAILABLE=spool, the failure that kept it
// from a verdict, in `notScanned`).
ScannedMessage messageOf(const RequestContext& context, const CGI& form,
                         const OperatorPolicy& policy, std::vector<mail::Attachment> attachments,
                         std::string body, const std::string& hostName, Deadline deadline) {
    mail::MessageBuilder builder;
    for (mail::Attachment& attachment : attachments) {
        builder.attach(std::move(attachment));
    }
    builder.setTo(form.value("To"));
    // The operator's copies, never the form's: a field named Cc or Bcc is body text.
    builder.setCopies(policy.copies().cc, policy.copies().bcc);
    // With the site's own sender, the visitor's address is where a reply goes: mail "from"
    // a domain that the site's relay may not send for fails that domain's DMARC policy.
    if (const char* sender = policy.sender()) {
        builder.setFrom(sender);
        builder.setReplyTo(form.value("From"));
    } else {
        builder.setFrom(form.value("From"));
    }
    builder.setSubject(form.value("Subject"));
    builder.setBody(std::move(body), mail::BODY_WRAP_WIDTH);
    if (form.contains("ToName")) {
        builder.setToName(form.value("ToName"));
    }
    if (form.contains("FromName")) {
        builder.setFromName(form.value("FromName"));
    }
    mail::Message message = std::move(builder).finish(hostName);
    if (const ContentScanSettings* scan = policy.contentScan()) {
        return scannedMessage(*scan, std::move(message), context.remoteAddress, hostName, deadline);
    }
    return {std::move(message), std::nullopt};
}

// A request looks at no more of the archive's names than this for copies to remove.
constexpr std::size_t ARCHIVE_SWEEP_PER_REQUEST = 20;

// Puts a copy of the mailed or queued message into the operator's archive, if there is one,
// and removes a few copies that are past their days. A copy that cannot be made fails nothing:
// the log says why.
void archiveCopyOf(const RequestContext& context, const OperatorPolicy& policy,
                   const mail::Message& message) {
    const ArchiveSettings* archive = policy.archive();
    if (archive == nullptr) {
        return;
    }
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string notKept = delivery::archiveCopy(*archive, message, now);
    if (!notKept.empty()) {
        writeLog(context, &policy, [&](const std::string& tags) {
            const std::string line =
                "The archive has no copy of " + std::string(message.messageId()) + ".";
            return logLine(line.c_str(), notKept.c_str(), tags);
        });
    }
    delivery::sweepArchive(*archive, now, ARCHIVE_SWEEP_PER_REQUEST);
}

// The form as the webhook posts it: the fields that the mail's body holds, by the body's
// own rule, and its files by name, type and size.
delivery::Submission submissionOf(const CGI& form, const OperatorPolicy& policy,
                                  const mail::Message& message) {
    delivery::Submission submission;
    submission.subject = form.value("Subject");
    submission.to = form.value("To");
    submission.from = form.value("From");
    submission.messageId = message.messageId();
    if (form.contains("FromName")) {
        submission.fromName = form.value("FromName");
    }
    for (int i = 0; i < form.count(); ++i) {
        if (!staysOutOfBody(form.nameAt(i), policy)) {
            submission.fields.push_back({form.nameTextAt(i), form.valueTextAt(i)});
        }
    }
    for (const FormFile& file : form.files()) {
        submission.files.push_back({file.name, attachmentTypeOf(policy, file), file.bytes.size()});
    }
    return submission;
}

// The part of the request's time that the webhook leaves for the mail server's goodbye, so
// that a slow receiver cannot turn a mailed form's QUIT into a time-out.
constexpr std::chrono::milliseconds GOODBYE_RESERVE{1000};

// Posts the form to the operator's webhook, if there is one, once its mail has gone or been
// queued, and logs what became of the call. The webhook fails nothing: the mail is on its
// way, so the visitor's answer is the mail's.
void postToWebhook(const RequestContext& context, const OperatorPolicy& policy, const CGI& form,
                   const mail::Message& message, Deadline deadline) noexcept {
    const WebhookSettings* webhook = policy.webhook();
    if (webhook == nullptr) {
        return;
    }
    delivery::WebhookResult result{
        {delivery::WebhookOutcome::Kind::mayPass, "the payload could not be made"}};
    try {
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        const std::string body =
            delivery::webhookPayload(webhook->format, submissionOf(form, policy, message), now);
        result = delivery::postOrQueue(*webhook, policy.spool(), body, message, now,
                                       Deadline(deadline.at() - GOODBYE_RESERVE));
    } catch (...) {
    }
    writeLog(context, &policy, [&](const std::string& tags) {
        return logLine(result.logText(message.messageId()).c_str(), result.outcome.reason.c_str(),
                       tags);
    });
}

// The reply to the visitor goes where the submission went (request/visitor_reply_step.hpp);
// what became of it goes to the log alone.
ReplyRoute replyRoute(const RequestContext& context, const OperatorPolicy& policy, const CGI& form,
                      const mail::Message& message) {
    return {form.contains("From") ? form.value("From") : nullptr, &message,
            policy.relay() ? std::string(delivery::RELAY_SERVER) : formServer(form, context),
            serverOf(policy, form, context)};
}

void logReply(const RequestContext& context, const OperatorPolicy& policy,
              const std::optional<ReplyNote>& note) {
    if (note) {
        writeLog(context, &policy, [&](const std::string& tags) {
            return logLine(note->line.c_str(),
                           note->detail.empty() ? nullptr : note->detail.c_str(), tags);
        });
    }
}

// Hands the message over, keeps its proof of work spent, logs it, posts it to the webhook,
// answers the form and sends the visitor's reply; then says QUIT.
void handOver(const RequestContext& context, const OperatorPolicy& policy, const CGI& form,
              SMTP& session, const mail::Message& message, Deadline deadline,
              SpentUntilMailed& spent, Answer& answer) {
    session.send(message);
    spent.mailed();
    archiveCopyOf(context, policy, message);
    writeLog(context, &policy, [&](const std::string& tags) {
        return logLine(mailedLine(message, policy, form, context).c_str(), nullptr, tags);
    });
    postToWebhook(context, policy, form, message, deadline);
    answerMailed(context, form, answer);
    logReply(context, policy,
             replyInSession(policy, replyRoute(context, policy, form, message), session,
                            static_cast<std::int64_t>(std::time(nullptr)), deadline));
    // Closed here and not in the destructor, so that a failed goodbye still reaches the page.
    session.quit();
}

// Keeps the message that `failure` kept from the server in the spool, logs it as queued and
// answers the form as mailed. When the spool cannot keep it, adds why to the failure's log
// detail and leaves the caller to raise the failure: the visitor then gets the error as
// without a spool, and nothing is kept. An `unscanned` mail, which the content scan has not
// judged, is marked so for the delivery command, and no webhook hears of it yet.
bool queue(const RequestContext& context, const OperatorPolicy& policy, const CGI& form,
           const SpoolSettings& settings, const mail::Message& message, std::int64_t firstTry,
           Deadline deadline, Exception& failure, SpentUntilMailed& spent, Answer& answer,
           bool unscanned = false) {
    const char* detail = failure.logDetail();
    const std::string reason = failure.reasonText();
    delivery::SpoolRecord record{
        .server = policy.relay() ? std::string(delivery::RELAY_SERVER) : formServer(form, context),
        .firstTry = firstTry,
        .nextTry = firstTry + delivery::backOffSeconds(1),
        .tries = 1,
        .lastReason = reason,
        .unscanned = unscanned,
        .visitor = unscanned && context.remoteAddress != nullptr ? context.remoteAddress : "",
        .message = message};
    const std::string notKept = delivery::Spool(settings).keep(record);
    if (!notKept.empty()) {
        const std::string amended =
            (detail != nullptr ? std::string(detail) + "; " : std::string()) +
            "not queued: " + notKept;
        failure.setLogDetail(amended.c_str());
        return false;
    }
    // A kept mail will go: its proof of work stays spent, as a mailed one's does.
    spent.mailed();
    archiveCopyOf(context, policy, message);
    writeLog(context, &policy, [&](const std::string& tags) {
        const std::string line =
            mailLine("Mail", message) + ", queued for " + serverOf(policy, form, context) +
            " after: " + (failure.getMessage() != nullptr ? failure.getMessage() : "");
        return logLine(line.c_str(), detail, tags);
    });
    // Nobody hears of a mail that no scan has judged yet: spam must earn no call and no reply.
    if (!unscanned) {
        postToWebhook(context, policy, form, message, deadline);
    }
    answerMailed(context, form, answer, true);
    if (!unscanned) {
        logReply(context, policy,
                 replyQueued(policy, replyRoute(context, policy, form, message), settings, reason,
                             firstTry, deadline));
    }
    return true;
}

// A failure that a later try may pass, before the server has taken the mail, queues it,
// once; any other goes on as it would without a spool.
void mailOrQueue(const RequestContext& context, const OperatorPolicy& policy, const CGI& form,
                 const mail::Message& message, Deadline deadline, const SpoolSettings& spool,
                 SpentUntilMailed& spent, Answer& answer) {
    const auto firstTry = static_cast<std::int64_t>(std::time(nullptr));
    try {
        SMTP session = openSession(policy, deadline, policy.relay() ? nullptr : form.value("SMTP"),
                                   context.smtpPort, context.replyTimeoutMs);
        handOver(context, policy, form, session, message, deadline, spent, answer);
    } catch (Exception& failure) {
        // After the server's 250 the mail has gone: a failed goodbye is not a reason to keep it.
        if (answer.successSent || failure.later() != Later::mayPass ||
            !queue(context, policy, form, spool, message, firstTry, deadline, failure, spent,
                   answer)) {
            throw;
        }
    }
}

// With a spool or a content scan the mail is finished, and scanned, before any server hears
// of the form: a server that cannot be reached leaves a whole mail to keep, a form's missing
// or invalid values are reported before any connection, and a form that the scan refuses is
// refused before it is counted, so that it costs the visitor nothing while one past the limit
// still reaches no server.
void mailFinishedFirst(const RequestContext& context, const OperatorPolicy& policy, const CGI& form,
                       std::vector<mail::Attachment> attachments, std::string body,
                       Deadline deadline, SpentUntilMailed& spent, Answer& answer) {
    ScannedMessage finished =
        messageOf(context, form, policy, std::move(attachments), std::move(body),
                  SMTP::greetingNameFor(policy.greetingName()), deadline);
    countAgainstLimits(context, policy, deadline);
    const mail::Message& message = finished.message;
    if (finished.notScanned) {
        // No server hears of a mail before it is scanned: it waits for the delivery command,
        // which scans it first. The settings allow this only with a spool.
        const SpoolSettings* spool = policy.spool();
        if (spool == nullptr || !queue(context, policy, form, *spool, message,
                                       static_cast<std::int64_t>(std::time(nullptr)), deadline,
                                       *finished.notScanned, spent, answer, true)) {
            throw *finished.notScanned;
        }
        return;
    }
    if (const SpoolSettings* spool = policy.spool()) {
        mailOrQueue(context, policy, form, message, deadline, *spool, spent, answer);
        return;
    }
    SMTP session = openSession(policy, deadline, policy.relay() ? nullptr : form.value("SMTP"),
                               context.smtpPort, context.replyTimeoutMs);
    handOver(context, policy, form, session, message, deadline, spent, answer);
}

// The steps run in this order so that a form with several faults reports the first one.
// Leaving this scope on an error tears down the body, the session (QUIT) and the form, in
// that order, before the caller writes the page. `answer` tells the caller how far the
// answer has got.
void mailForm(const RequestContext& context, const OperatorPolicy& policy, Answer& answer) {
    // Wrong settings are the operator's to mend, whatever the form holds.
    policy.checkSettings();
    const ProofOfWork* proofOfWork = policy.proofOfWork();
    if (proofOfWork != nullptr && isChallengeRequest(context)) {
        answerChallenge(context, policy, *proofOfWork, answer);
        return;
    }
    const CaptchaSettings* captcha = policy.captcha();
    // Another site's page is refused before a byte of its form is read.
    if (policy.checksOrigins()) {
        answer.allowOrigin = allowedOrigin(policy, context.origin, context.referer);
        if (isPreflight(context.method)) {
            writePreflightAnswer(context.output, answer.allowOrigin, context.requestedHeaders);
            answer.successSent = true;
            return;
        }
    }
    CGI form(context.contentLength, context.input, context.contentType, policy.formLimits());
    if (const char* trap = filledTrap(policy, form)) {
        answerTrap(context, form, policy, trap, answer);
        return;
    }
    std::vector<mail::Attachment> attachments;
    checkFormAgainstSettings(form, policy, attachments);
    // Every wait from here on ends within the request's time.
    const Deadline deadline = policy.stepsDeadline(context.began);
    // Declared before the session, so that it is given back after the session's goodbye.
    SpentUntilMailed spent;
    if (proofOfWork != nullptr) {
        spent.hold(checkSolution(*proofOfWork, form, static_cast<std::int64_t>(std::time(nullptr)),
                                 policy.state(), deadline));
    }
    // A person, not a bot, before any mail server hears of the form.
    if (captcha != nullptr) {
        checkCaptcha(*captcha, form, context.remoteAddress, deadline);
    }
    // The link limit reads only the visitor's fields: a form it refuses is not counted.
    std::string body = visitorFields(form, policy);
    if (const std::optional<std::uint64_t> maxLinks = policy.maxLinks()) {
        checkLinkCount(body, *maxLinks);
    }
    if (policy.spool() != nullptr || policy.contentScan() != nullptr) {
        mailFinishedFirst(context, policy, form, std::move(attachments), std::move(body), deadline,
                          spent, answer);
        return;
    }
    // Last of the checks: a form that another check refused costs the visitor nothing.
    countAgainstLimits(context, policy, deadline);
    SMTP session = openSession(policy, deadline, policy.relay() ? nullptr : form.value("SMTP"),
                               context.smtpPort, context.replyTimeoutMs);
    // The mail is made once the session is open, so that a form's missing or invalid values
    // are reported after the server's greeting, as they always were; the session says QUIT.
    const mail::Message message = messageOf(context, form, policy, std::move(attachments),
                                            std::move(body), session.localName(), deadline)
                                      .message;
    handOver(context, policy, form, session, message, deadline, spent, answer);
}

// The operator's error page (FORMLETTER_ERROR_PAGE), read now that an error needs it; false
// when none is set, or when it cannot be used: the log then says why, and the caller writes
// the program's own page.
bool writeOperatorsPage(const RequestContext& context, const OperatorPolicy* policy,
                        const char* text, Failure failure, const Answer& answer,
                        long retryAfter) noexcept {
    if (policy == nullptr || policy->errorPage().empty()) {
        return false;
    }
    try {
        const OperatorPage page = readOperatorPage(policy->errorPage());
        if (page.fault.empty()) {
            writeOperatorPage(context.output, page.html, text, statusLineOf(failure),
                              answer.allowOrigin, retryAfter);
            return true;
        }
        writeLog(context, policy, [&page](const std::string& tags) {
            return logLine("The program's own error page was shown.",
                           (std::string(ERROR_PAGE_SETTING) + ": " + page.fault).c_str(), tags);
        });
    } catch (...) {
    }
    return false;
}

// After a redirect the web server has its status already: the page then carries none, and is
// the program's own, as it always was. After {"ok":true} nothing more is written, since a
// second answer would make the first unreadable.
void writeErrorPage(const RequestContext& context, const OperatorPolicy* policy,
                    const char* message, Failure failure, const Answer& answer,
                    long retryAfter = 0) noexcept {
    const char* text = message != nullptr ? message : UNKNOWN_ERROR_TEXT;
    if (wantsJsonAnswer(context.accept)) {
        if (!answer.successSent) {
            writeJsonFailure(context.output, text, statusLineOf(failure), answer.allowOrigin,
                             retryAfter);
        }
        return;
    }
    if (answer.successSent) {
        writePage(context.output, "Error", text, true);
    } else if (!writeOperatorsPage(context, policy, text, failure, answer, retryAfter)) {
        writePage(context.output, "Error", text, true, statusLineOf(failure), answer.allowOrigin,
                  retryAfter);
    }
}

}  // namespace

bool isPreflight(const char* method) noexcept {
    return method != nullptr && std::strcmp(method, "OPTIONS") == 0;
}

bool isReservedField(const char* name) noexcept {
    for (const char* reserved : reservedFields) {
        if (std::strcmp(name, reserved) == 0) {
            return true;
        }
    }
    return false;
}

int serveRequest(const RequestContext& context) noexcept {
    Answer answer;
    std::optional<OperatorPolicy> settings;
    try {
        settings.emplace(context.setting, context.settingNames);
        mailForm(context, *settings, answer);
        return 0;
    } catch (const Exception& error) {
        const OperatorPolicy* policy = settings ? &*settings : nullptr;
        writeLog(context, policy,
                 [&error](const std::string& tags) { return logLineFor(error, tags); });
        writeErrorPage(context, policy, error.getMessage(), error.failure(), answer,
                       error.retryAfterSeconds());
    } catch (...) {
        const OperatorPolicy* policy = settings ? &*settings : nullptr;
        writeLog(context, policy,
                 [](const std::string& tags) { return logLine(nullptr, nullptr, tags); });
        writeErrorPage(context, policy, nullptr, Failure::internal, answer);
    }
    return 1;
}
