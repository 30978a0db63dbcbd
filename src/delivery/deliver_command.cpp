/*
 * Makes one pass over the spool from the command line and turns the result into an exit code. The
 * arguments are read first, then the settings, with the file's values ahead of the environment's,
 * and then the spool is either listed or delivered. In a delivery each due mail is claimed, read,
 * scanned if it was kept unscanned, and sent. A claimed mail leaves that state by finish() when
 * taken, release() when it must wait, or one of the giveUp calls when it goes to failed/.
 */
#include "delivery/deliver_command.hpp"

#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "base/errors.hpp"
#include "base/failure_log.hpp"
#include "base/file_bytes.hpp"
#include "delivery/archive.hpp"
#include "delivery/smtp_delivery.hpp"
#include "delivery/spool.hpp"
#include "delivery/webhook_spool.hpp"
#include "mail/smtp_session.hpp"
#include "settings/policy.hpp"

namespace delivery {

namespace {

constexpr const char* HELP_TEXT =
    "Sends the mail that waits in FORMLETTER_SPOOL; run by a timer, outside the web server.\n"
    "  --deliver    try each waiting mail whose time has come\n"
    "  --list       with --deliver: print each spooled mail: Message-ID, age, tries, last "
    "reason\n"
    "  --env FILE   read the FORMLETTER_* settings from FILE, one NAME=value a line\n"
    "  --help       print this\n"
    "Exits 0 when nothing waits or only mail whose time has not come, 75 when some mail did\n"
    "not go this time, 1 on a settings error, 64 on a usage error.\n";

struct Options {
    bool deliver = false;
    bool list = false;
    bool help = false;
    std::optional<std::string> envFile;
};

// The options, or none after printing what is wrong and the usage line.
std::optional<Options> optionsOf(const std::vector<std::string>& arguments,
                                 const CommandOutput& output) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--deliver") {
            options.deliver = true;
        } else if (argument == "--list") {
            options.list = true;
        } else if (argument == "--help") {
            // Reading goes on after --help, so an unknown option beside it is still a usage error.
            options.help = true;
        } else if (argument == "--env" && i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, even one that starts with dashes. An
            // --env in last place has no value and falls to the unknown option branch; of several,
            // the last counts.
            options.envFile = arguments[++i];
        } else {
            output.log(logLine(("unknown option: " + argument).c_str()));
            output.log(std::string(USAGE_LINE) + "\n");
            return std::nullopt;
        }
    }
    // --list and --env only modify --deliver, so neither is enough alone.
    if (!options.help && !options.deliver) {
        output.log(logLine("--deliver is missing."));
        output.log(std::string(USAGE_LINE) + "\n");
        return std::nullopt;
    }
    return options;
}

// The settings of the file: NAME=value lines; empty lines and those starting with '#' are
// left out. False, with why, when it cannot be read or a line has no '='.
bool readEnvFile(const std::string& path, std::map<std::string, std::string>& values,
                 std::string& why) {
    std::string bytes;
    if (!readFileBytes(path.c_str(), bytes)) {
        why = "the settings file " + path + " cannot be read";
        return false;
    }
    int number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        ++number;
        std::size_t end = bytes.find('\n', start);
        // A last line without a newline ends at the end of the bytes; start then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        // Files with CRLF line ends would otherwise carry the carriage return into each value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        // A line that starts with '=' has no name and is refused like one without any '='.
        if (equals == std::string::npos || equals == 0) {
            why = "line " + std::to_string(number) + " of " + path + " is no NAME=value";
            return false;
        }
        // Only the first '=' divides, so "A=b=c" gives A the value "b=c". Spaces and quotes are
        // kept as written, and a later line of the same name replaces the earlier one.
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

// "3d4h", "2h5m", "7m", "40s": an age for a person.
std::string ageText(std::int64_t seconds) {
    // A first try that lies in the future, as after the clock was set back, shows as "0s".
    if (seconds < 0) {
        seconds = 0;
    }
    if (seconds >= 86400) {
        // Divisions cut and do not round: 273600 seconds are 3 days and 14400 seconds over, so
        // "3d4h".
        return std::to_string(seconds / 86400) + "d" + std::to_string(seconds % 86400 / 3600) + "h";
    }
    if (seconds >= 3600) {
        return std::to_string(seconds / 3600) + "h" + std::to_string(seconds % 3600 / 60) + "m";
    }
    if (seconds >= 60) {
        return std::to_string(seconds / 60) + "m";
    }
    return std::to_string(seconds) + "s";
}

std::string reasonOf(const Exception& error) {
    return error.reasonText(UNKNOWN_ERROR_TEXT);
}

// Reads records without claiming or trying them, and gives EXIT_DONE even when mail is waiting.
int listSpool(const Spool& spool, const CommandOutput& output) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (const Spool::Listed& listed : spool.all()) {
        const SpoolRecord& record = listed.record;
        std::string line(record.message.messageId());
        line += "  age " + ageText(now - record.firstTry);
        line += "  tries " + std::to_string(record.tries);
        line += "  " + listed.folder;
        if (record.unscanned) {
            line += "  unscanned";
        }
        line += "  last: " + record.lastReason + "\n";
        output.print(line);
    }
    return EXIT_DONE;
}

// What became of one claimed mail.
enum class Outcome { delivered, deferred, failed };

// A try that failed for `reason`: the record waits again, or goes to failed/ when it was
// refused or is older than the spool's days.
Outcome notDelivered(const Spool& spool, const std::string& claimed, SpoolRecord& record,
                     bool refused, std::string reason, std::int64_t now,
                     const CommandOutput& output) {
    const std::string id(record.message.messageId());
    const char* what = record.server == WEBHOOK_SERVER ? "webhook call" : "mail";
    // Counted before the back-off is worked out, so the first failure waits backOffSeconds(1).
    record.tries += 1;
    record.lastReason = std::move(reason);
    const auto lifetime = static_cast<std::int64_t>(spool.spoolSettings().days) * 86400;
    // The age runs from the first try, not the last: with 5 days the limit is 432000 seconds. It
    // is tested only after a failed try, so a mail past its days still gets one more chance when a
    // run comes late.
    if (refused || now - record.firstTry >= lifetime) {
        const std::string why =
            refused ? "refused"
                    : "expired after " + std::to_string(spool.spoolSettings().days) + " days";
        spool.giveUp(claimed, record);
        output.print("failed " + id + ": " + why + ": " + record.lastReason +
                     "; moved to failed/\n");
        output.log(logLine((std::string("The spooled ") + what + " " + id + " was " + why +
                            " and moved to failed/: " + record.lastReason)
                               .c_str()));
        return Outcome::failed;
    }
    // Here now is the second the run started, not the moment this try failed, so the wait is
    // counted from the start of the run.
    record.nextTry = now + backOffSeconds(record.tries);
    spool.release(claimed, record);
    output.print("deferred " + id + ": " + record.lastReason + "; next try in " +
                 std::to_string(backOffSeconds(record.tries) / 60) + " min\n");
    return Outcome::deferred;
}

// The kept webhook call made again, with the webhook of today's settings; without one it is
// given up.
Outcome tryWebhook(const OperatorPolicy& policy, const Spool& spool, const std::string& claimed,
                   SpoolRecord& record, std::int64_t now, const CommandOutput& output) {
    const WebhookSettings* webhook = policy.webhook();
    if (webhook == nullptr) {
        // Passed as refused, so the call goes to failed/ at once and does not wait for a setting
        // to appear.
        return notDelivered(spool, claimed, record, true, "FORMLETTER_WEBHOOK_URL is not set", now,
                            output);
    }
    // The clock is read anew for each call, so time spent on earlier mails is not taken from this
    // one.
    const WebhookOutcome outcome =
        retryWebhook(*webhook, record, now, policy.stepsDeadline(Deadline::Clock::now()));
    if (outcome.kind != WebhookOutcome::Kind::delivered) {
        return notDelivered(spool, claimed, record, outcome.kind == WebhookOutcome::Kind::refused,
                            outcome.reason, now, output);
    }
    spool.finish(claimed);
    output.print("delivered " + std::string(record.message.messageId()) + " to the webhook (" +
                 outcome.reason + ")\n");
    return Outcome::delivered;
}

// An unscanned mail scanned with today's scanner: none when it may go, `record` then holding
// it as it goes; else what became of it.
std::optional<Outcome> scanFirst(const OperatorPolicy& policy, const Spool& spool,
                                 const std::string& claimed, SpoolRecord& record, std::int64_t now,
                                 const CommandOutput& output, const ScanAgain& scanAgain) {
    const ContentScanSettings* scan = policy.contentScan();
    if (scan == nullptr) {
        // A missing scanner setting is final and counts as refused, while the missing callback
        // below leaves the mail waiting.
        return notDelivered(spool, claimed, record, true,
                            "kept unscanned, and FORMLETTER_SPAMD or FORMLETTER_RSPAMD is not set",
                            now, output);
    }
    if (!scanAgain) {
        return notDelivered(spool, claimed, record, false, "no content scan in this run", now,
                            output);
    }
    try {
        // The record's message is replaced only once the scan has returned. When it raises, the
        // record still holds the mail as kept, and that is what notDelivered gives back to the
        // spool.
        record.message = scanAgain(*scan, record.message, record.visitor.c_str(),
                                   SMTP::greetingNameFor(policy.greetingName()),
                                   policy.stepsDeadline(Deadline::Clock::now()));
    } catch (const Exception& error) {
        return notDelivered(spool, claimed, record, error.failure() == Failure::refused,
                            reasonOf(error), now, output);
    }
    // Judged: a later try after a failure of the server sends it as it now is, unscanned no more.
    record.unscanned = false;
    // The visitor's address serves the scan alone in this run. Both changes live in memory until a
    // failed sending hands the record back to the spool.
    record.visitor.clear();
    return std::nullopt;
}

// Takes a claimed mail through to its outcome. A webhook call branches off before the scan and the
// mail server; for the rest the scan must come before the sending, since it may replace the
// message or stop it.
Outcome tryOne(const OperatorPolicy& policy, const Spool& spool, const std::string& claimed,
               std::int64_t now, const CommandOutput& output, const ScanAgain& scanAgain) {
    SpoolRecord record;
    try {
        record = Spool::read(claimed);
    } catch (const Exception& error) {
        // Kept for a person to read: nothing is deleted unread.
        spool.giveUpUnread(claimed);
        output.print("failed " + claimed + ": " + reasonOf(error) + "; moved to failed/\n");
        output.log(logLineFor(error));
        return Outcome::failed;
    }
    // The server field doubles as the record's kind: this one value marks a webhook call.
    if (record.server == WEBHOOK_SERVER) {
        return tryWebhook(policy, spool, claimed, record, now, output);
    }
    if (record.unscanned) {
        if (const std::optional<Outcome> judged =
                scanFirst(policy, spool, claimed, record, now, output, scanAgain)) {
            return *judged;
        }
    }
    // Tells a failure before the server took the mail from one after it. It is set before finish()
    // is called, so that an error raised there does not put a mail already taken back in line.
    bool accepted = false;
    try {
        sendSpooled(policy, record.server, record.message,
                    policy.stepsDeadline(Deadline::Clock::now()), [&] {
                        accepted = true;
                        // Gone from the spool once the server has it, before the goodbye: a run
                        // killed now sends it no second time.
                        spool.finish(claimed);
                    });
    } catch (const Exception& error) {
        // After the server took the mail, only the goodbye failed.
        if (!accepted) {
            // A refusal goes to failed/ now; any other error waits, unless the mail has outlived
            // its days.
            return notDelivered(spool, claimed, record, error.later() == Later::refused,
                                reasonOf(error), now, output);
        }
    }
    output.print("delivered " + std::string(record.message.messageId()) + " to " + record.server +
                 "\n");
    return Outcome::delivered;
}

// Goes through the waiting names one by one; a mail that fails does not stop those after it.
int deliverSpool(const OperatorPolicy& policy, const Spool& spool, const CommandOutput& output,
                 const ScanAgain& scanAgain) {
    // One reading serves the whole run, so a mail that falls due while the run is under way is
    // left for the next.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Must come before waiting() is read, so that mail left claimed by a run that died can be
    // tried in this one.
    spool.putBackStaleClaims(now);
    bool someFailed = false;
    for (const std::string& name : spool.waiting()) {
        // A look before the claim, so that a mail whose time has not come stays untouched.
        try {
            if (Spool::read(spool.waitingPath(name)).nextTry > now) {
                continue;
            }
        } catch (const Exception&) {
            // Claimed and moved aside below, unless another run has it.
        }
        const std::optional<std::string> claimed = spool.claim(name, now);
        if (!claimed) {
            continue;  // another run took it
        }
        // A mail moved to failed/ counts as well as a deferred one, so the run that gives up the
        // last mail still exits with 75; the next run, finding nothing, exits with 0.
        if (tryOne(policy, spool, *claimed, now, output, scanAgain) != Outcome::delivered) {
            someFailed = true;
        }
    }
    return someFailed ? EXIT_TEMPFAIL : EXIT_DONE;
}

int run(const std::vector<std::string>& arguments, const SettingLookup& environment,
        const std::vector<std::string>& environmentNames, const CommandOutput& output,
        const ScanAgain& scanAgain) {
    const std::optional<Options> options = optionsOf(arguments, output);
    if (!options) {
        return EXIT_USAGE;
    }
    if (options->help) {
        output.print(std::string(USAGE_LINE) + "\n" + HELP_TEXT);
        return EXIT_DONE;
    }
    // Shared ownership, because the lookup hands out pointers into these strings: the map lives as
    // long as any copy of the lookup. It is filled completely before the lookup is made and not
    // changed afterwards.
    auto fileValues = std::make_shared<std::map<std::string, std::string>>();
    if (options->envFile) {
        std::string why;
        if (!readEnvFile(*options->envFile, *fileValues, why)) {
            output.log(logLine(why.c_str()));
            return EXIT_SETTINGS;
        }
    }
    const SettingLookup lookUp = [fileValues, environment](const char* name) -> const char* {
        const auto found = fileValues->find(name);
        // A name present in the file wins even when its value is empty: "NAME=" gives an empty
        // string, not the environment's value.
        if (found != fileValues->end()) {
            return found->second.c_str();
        }
        return environment ? environment(name) : nullptr;
    };
    std::vector<std::string> names = environmentNames;
    // The file's names join the environment's, so that the policy is told of both; a name set in
    // both is listed twice.
    for (const auto& [name, value] : *fileValues) {
        names.push_back(name);
    }
    const OperatorPolicy policy(lookUp, names);
    const SpoolSettings* settings = nullptr;
    // Caught here so that an invalid spool setting ends with 1; left to runCommandLine it would
    // end with 75, as if trying again could help.
    try {
        settings = policy.spool();
    } catch (const Exception& error) {
        output.log(logLineFor(error));
        return EXIT_SETTINGS;
    }
    if (settings == nullptr) {
        output.log(logLine("--deliver needs FORMLETTER_SPOOL, the spool's folder."));
        return EXIT_SETTINGS;
    }
    // Where each request removes a few old copies, the timer's run removes many.
    if (const ArchiveSettings* archive = policy.archive()) {
        constexpr std::size_t mostLooked = 10000;
        // Stands before the choice between listing and delivering, so a --list run sweeps the
        // archive too.
        sweepArchive(*archive, static_cast<std::int64_t>(std::time(nullptr)), mostLooked);
    }
    const Spool spool(*settings);
    return options->list ? listSpool(spool, output)
                         : deliverSpool(policy, spool, output, scanAgain);
}

}  // namespace

// The outer guard around run(): whatever it raises becomes one log line and EXIT_TEMPFAIL, so an
// unforeseen failure does not look to the timer like an empty spool.
int runCommandLine(const std::vector<std::string>& arguments, const SettingLookup& environment,
                   const std::vector<std::string>& environmentNames, const CommandOutput& output,
                   const ScanAgain& scanAgain) noexcept {
    try {
        return run(arguments, environment, environmentNames, output, scanAgain);
    } catch (const Exception& error) {
        output.log(logLineFor(error));
    } catch (...) {
        output.log(logLine(nullptr));
    }
    return EXIT_TEMPFAIL;
}

}  // namespace delivery
