// The program's command line, read only when no web server runs it: `formletter --deliver`,
// run by a timer, sends the mail that waits in the spool (delivery/spool.hpp), each one tried
// again after 1, 2, 4 ... minutes (at most an hour) until the server takes it, refuses it with
// 5xx, or it is older than FORMLETTER_SPOOL_DAYS; the last two go to failed/. A kept webhook
// call (delivery/webhook_spool.hpp) goes the same way to today's FORMLETTER_WEBHOOK_URL, until
// a 2xx, a refusal (a status other than 429 and 5xx), or the same days. A mail kept unscanned
// (FORMLETTER_SPAM_UNAVAILABLE=spool) is scanned first, with today's scanner: spam goes to
// failed/ (or goes tagged, with the tag action), a scanner that still gives no verdict leaves
// it waiting, and without a scanner in the settings it goes to failed/.
//   --deliver      try each waiting mail whose time has come; one printed line for each
//   --list         with --deliver: print each spooled mail instead, its Message-ID, age,
//                  tries, folder, "unscanned" for a mail kept before its scan, and last reason
//   --env FILE     read the settings from FILE, one NAME=value a line, before the environment
//   --help         print the usage
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.hpp"
#include "mail/message.hpp"
#include "settings/content_scan_settings.hpp"
#include "settings/setting_reader.hpp"

namespace delivery {

// The exit codes, as sysexits.h names them where it has a name.
inline constexpr int EXIT_DONE = 0;       // nothing waits, or only mail whose time has not come
inline constexpr int EXIT_SETTINGS = 1;   // a setting is invalid, or the spool is not set
inline constexpr int EXIT_USAGE = 64;     // EX_USAGE: an unknown option, or one missing its value
inline constexpr int EXIT_TEMPFAIL = 75;  // EX_TEMPFAIL: some mail did not go this time

inline constexpr const char* USAGE_LINE = "usage: formletter --deliver [--list] [--env FILE]";

struct CommandOutput {
    std::function<void(std::string_view)> print;  // standard output: the lines a person reads
    std::function<void(std::string_view)> log;    // standard error: the operator's log lines
};

// The content scan of a mail kept unscanned, which lives above this layer
// (checks/content_scan.hpp, scannedAgain): the mail to send, as it was or tagged, told the
// visitor's address and the name that greets the server; or it raises, Failure::refused for
// spam, which puts the mail aside, anything else leaving it to wait.
using ScanAgain =
    std::function<mail::Message(const ContentScanSettings&, const mail::Message&,
                                const char* visitor, std::string_view helo, Deadline)>;

// Runs the command line `arguments` (the program's name left out) with the settings of
// `environment`, whose FORMLETTER_* names are `environmentNames`, each of which, and each of
// an --env file, must be a known setting (settings/known_settings.hpp), scanning unscanned
// mail with `scanAgain` (none: such mail waits). Gives the exit code. Never raises: every
// failure is a line and a code.
int runCommandLine(const std::vector<std::string>& arguments, const SettingLookup& environment,
                   const std::vector<std::string>& environmentNames, const CommandOutput& output,
                   const ScanAgain& scanAgain = {}) noexcept;

}  // namespace delivery
