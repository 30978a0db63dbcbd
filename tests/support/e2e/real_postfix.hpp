// A real Postfix (Debian's postfix package) as a site's own mail server, for end-to-end tests
// that must see what such a server makes of the program's mail: for as long as the object
// lives, it listens on 127.0.0.1:25 of the calling process's network namespace.
//
// Everything of one instance lives in a fresh folder under the temporary folder: the
// configuration (config/main.cf, config/master.cf), the queue, the data folder, the log file
// and the Maildir. Instances share nothing, so test processes in namespaces of their own may
// each run one at the same time. It needs root (Postfix's daemons change to the postfix user)
// and a private network namespace; the end-to-end programs run under scripts/in-netns as root.
//
// The set-up, as a site runs its own server:
//   - example.org is local (mydestination), and every one of its local parts is accepted and
//     delivered, by virtual(8) with no alias expansion, into the one Maildir of maildir();
//   - 127.0.0.0/8 is mynetworks, so the program on loopback is a trusted client that may relay;
//   - postscreen answers port 25 and hands over to smtpd after a greet wait of one second, so
//     the greeting is two lines: postscreen's "220-", then smtpd's "220 ". A client that sends
//     anything before the greeting has ended is refused ("550 5.5.1 Protocol error");
//     loopback is not exempt, and there is no cache, so every connection is tested;
//   - otherwise Postfix's defaults: the percent hack and bang-path rewriting are on, and header
//     rewriting for local clients adds a Message-Id where the mail has none.
// Delivery to other domains fails, as the namespace has no network; such mail stays queued.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"

class RealPostfix {
public:
    struct Options {
        // main.cf parameters "name = value": one the fixture sets takes the fixture's line,
        // any other is added. "$config_directory/NAME" names a file of `files`. A value that
        // only a daemon reads (a TLS file, a postscreen setting) fails when that daemon runs,
        // not at the start: its complaint is then in log().
        std::vector<std::pair<std::string, std::string>> parameters;
        // Whole master.cf entries (a service line, then option lines each beginning with white
        // space), appended after the fixture's own, for example a submission service on 587.
        std::vector<std::string> services;
        // Files written into the configuration folder before Postfix starts (keys, certificates,
        // maps), each as a name and its content; mode 0600, owned by root.
        std::vector<std::pair<std::string, std::string>> files;
        // Logins for the services that set smtpd_sasl_auth_enable=yes, each as a user and its
        // password: Cyrus SASL's sasldb (sasl2-bin), PLAIN and LOGIN, in config/sasl/ where
        // Debian's Postfix looks, readable by the postfix user. A client logs in as
        // saslLogin(user). Empty: no SASL set-up.
        std::vector<std::pair<std::string, std::string>> saslUsers;
    };

    // The login name of a user of Options::saslUsers: user@myhostname, the realm that
    // saslpasswd2 -u gives it.
    static std::string saslLogin(const std::string& user);

    // Whether this process is root of the machine's own user ids, as Postfix needs: false
    // inside a user namespace (scripts/in-netns run by a user).
    static bool runsAsRoot();

    // Writes the configuration, starts Postfix (`postfix -c DIR start`) and returns once its
    // listeners are open. Raises std::runtime_error when it cannot run here (see runsAsRoot,
    // or the package is missing), or, with the postfix command's output and the log, when
    // Postfix does not start; nothing is left running or on disk then.
    explicit RealPostfix(const Options& options = {});
    // Stops Postfix, kills whatever process of this instance is left, and removes the folder.
    ~RealPostfix();
    RealPostfix(const RealPostfix&) = delete;
    RealPostfix& operator=(const RealPostfix&) = delete;

    // A form that mails through this server: "SMTP" 127.0.0.1, "To" as given, "From"
    // visitor@example.net, a Subject, "File" /thanks.html and one visitor field.
    static FormFields formTo(const std::string& recipient);

    // Runs the built program (FORMLETTER_PROGRAM, as the program runner does) with this form
    // and these FORMLETTER_* settings, and returns the run. Does not wait for delivery.
    ProgramRun submit(const FormFields& form,
                      const std::vector<std::pair<std::string, std::string>>& settings = {}) const;

    // The messages delivered so far, each as its Maildir file holds it (LF line ends, Postfix's
    // Return-Path, X-Original-To, Delivered-To and Received lines on top), oldest first.
    std::vector<std::string> delivered() const;
    // Waits, at most limitMs, until `count` messages have been delivered, and returns
    // delivered() then; fewer when the time ran out.
    std::vector<std::string> awaitDelivered(std::size_t count, int limitMs = 20000) const;
    // The names of the files in the queue now (incoming, active, deferred, hold, maildrop,
    // corrupt): empty once every accepted mail has been delivered or when none was accepted.
    std::vector<std::string> queued() const;
    // Postfix's log so far (maillog_file): each daemon's lines, with the queue ids. Lines
    // reach the file a moment after the event, through postlogd.
    std::string log() const;
    // Waits, at most limitMs, until the log holds `text` at least `times` times; false when
    // the time ran out.
    bool awaitLog(const std::string& text, std::size_t times = 1, int limitMs = 20000) const;

    const std::string& folder() const { return root; }
    std::string maildir() const { return root + "/Maildir"; }

private:
    void start(const Options& options);
    static void setUpSasl(const std::filesystem::path& config,
                          const std::vector<std::pair<std::string, std::string>>& users);
    void stop() noexcept;

    std::string root;
    bool running = false;
};
