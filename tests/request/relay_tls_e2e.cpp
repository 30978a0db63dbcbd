// The built program with the operator's relay settings, against a scripted relay that speaks
// TLS: wrong settings are refused before any connection, failures of TLS and of the login
// end with nothing more sent, and the password is nowhere in what the program leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/program_tls.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/tls/peer_tls.hpp"

namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

// No "SMTP" field: with a relay the form needs none.
const FormFields form = {{"To", "to@example.org"},
                         {"From", "from@example.org"},
                         {"Subject", "Hello"},
                         {"File", "/thanks.html"},
                         {"Message", "Hi"}};
// The whole output of a mail that was sent: a redirect to the page in the form's File field. The
// tests below also compare with it to decide whether a row counts as a success.
const std::string thanks = "Location: /thanks.html\r\n\r\n";

// Wraps the inner text first as an SMTP error and then as a page with the given status, so the
// rows need to state just the two parts that differ.
std::string smtpPage(const std::string& status, const std::string& inner) {
    return errorPage(status, smtpError(inner));
}
// Wrong settings are answered with 500, whereas a relay that fails or refuses gets 502 in the rows
// below.
const std::string invalid =
    smtpPage("500 Internal Server Error", "The relay settings are not valid.");

// A password of this run's own, in a file only its owner may read, and the same password in
// the forms AUTH sends it in.
class PasswordFolder {
public:
    // The password is random for each run, so finding it in some output cannot be a coincidence
    // with a fixed text.
    PasswordFolder() {
        std::random_device random;
        password = "pw-" + std::to_string(random()) + "-" + std::to_string(random());
        // Named apart from the password: the log names the file, never what it holds.
        folder = fs::temp_directory_path() / ("formletter-relay-e2e-" + std::to_string(random()) +
                                              "-" + std::to_string(random()));
        fs::create_directory(folder);
        write("password", password + "\n", fs::perms::owner_read | fs::perms::owner_write);
        // The same content as the file above and one more bit, the group's right to read, so the
        // mode alone can make the difference between the two.
        write("shared-password", password + "\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    ~PasswordFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string path(const char* name) const { return (folder / name).string(); }
    // Whether a file of the folder other than the two written here holds the password.
    bool anotherFileHoldsIt() const {
        // Walks subfolders too, but looks nowhere outside this folder.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name == "password" || name == "shared-password") {
                continue;
            }
            // The file is read whole and as bytes, so neither a NUL nor a missing line end can
            // hide the password from the search.
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), {});
            if (content.find(password) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Without the line end that the file has, since this is the text to search for.
    std::string password;

private:
    void write(const char* name, const std::string& content, fs::perms mode) {
        std::ofstream(folder / name, std::ios::binary) << content;
        fs::permissions(folder / name, mode);
    }

    fs::path folder;
};

// Turns three bytes at a time into four digits of six bits: "fay" is 0x666179, which splits into
// 25, 38, 5 and 57 and gives "ZmF5". An empty input gives an empty text.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed, and its
        // sign bits would spill into the digits of the group.
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            group |= static_cast<unsigned char>(bytes[i + 2]);
        }
        text += digits[group >> 18 & 63];
        text += digits[group >> 12 & 63];
        // A short last group is filled up with "=": "fa" gives "ZmE=" and "f" gives "Zg==". The
        // bits of the missing bytes are zero, because the group starts from the first byte alone.
        text += i + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return text;
}

// The opening that the TLS rows share: greeting, EHLO, STARTTLS, the handshake, and a second EHLO
// inside TLS. AUTH is offered in that second answer and not in the first. The caller appends what
// follows, or nothing if the program is expected to give up during the handshake.
PeerScript startTLSOffered(const std::string& certificate, const std::string& key) {
    PeerScript script;
    script.reply("220 relay ready\r\n")
        .awaitLine()
        .reply("250-relay\r\n250 STARTTLS\r\n")
        .awaitLine()
        .reply("220 go ahead\r\n")
        .startTLS(certificate, key)
        .awaitLine()
        .reply("250-relay\r\n250 AUTH PLAIN LOGIN\r\n");
    return script;
}

struct Row {
    const char* what;
    // Moved into the peer when the row runs, so a script serves one row and has to be built anew
    // for the next.
    PeerScript script;
    std::vector<std::pair<std::string, std::string>> settings;  // "(port)" stands for the peer's
    std::string output;
    // Whether the program may reach the peer at all; false for settings that must be refused
    // beforehand.
    bool connects;
    // If empty, the log is not searched for a reason, though it is still searched for the
    // password.
    std::string logged;  // a part of the log line
};

TEST(RelayEndToEnd, EveryOutcomeAnswersAsItShouldAndNoneLeaksThePassword) {
    if (!programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has no TLS";
    }
    const PasswordFolder files;
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    const std::string ca = certificates.authority;
    const std::string password = files.path("password");
    // A name and not an address, because the certificate is checked against what is written here.
    // The port is filled in later, once the peer of the row is listening.
    const std::string relay = "localhost:(port)";
    const Settings login = {{"FORMLETTER_RELAY_USER", "fay"},
                            {"FORMLETTER_RELAY_PASSWORD_FILE", password},
                            {"FORMLETTER_RELAY_CA", ca}};
    // Takes the settings by value and appends the login and the CA, so the caller's row names just
    // what is special about it. Rows that must lack one of the three spell out their settings
    // instead.
    auto with = [&login](Settings settings) {
        settings.insert(settings.end(), login.begin(), login.end());
        return settings;
    };
    // Carries the opening on to the end of an accepted mail: one line for the login, answered by
    // 235, then MAIL, RCPT and DATA, the message, and QUIT. It is a function because two rows need
    // a script of their own.
    auto accepting = [&certificates] {
        PeerScript script = startTLSOffered(certificates.localhost, certificates.localhostKey);
        script.awaitLine().reply("235 welcome\r\n");
        for (const char* answer : {"250 ok", "250 ok", "354 go"}) {
            script.awaitLine().reply(std::string(answer) + "\r\n");
        }
        script.awaitMessage().reply("250 queued\r\n").awaitLine().reply("221 bye\r\n");
        return script;
    };
    // Where a site on Windows keeps it, say "C:\sites\café\ca.pem": read in UTF-8 there too.
    const std::string caBeyondAscii = files.path("caf\xc3\xa9-\xd0\xb6.pem");
    // A copy of the same CA, so this row differs from the first in nothing but the name of the
    // file. It lies in the test's folder and goes when that is removed.
    fs::copy_file(ca, caBeyondAscii);
    // The script ends with the refusal: after the 535 the relay has no further answers, and the
    // row expects no MAIL FROM.
    PeerScript refusing = startTLSOffered(certificates.localhost, certificates.localhostKey);
    refusing.awaitLine().reply("535 5.7.8 Authentication credentials invalid\r\n");

    std::vector<Row> rows;
    rows.push_back(
        {"accepted", accepting(), with({{"FORMLETTER_RELAY", relay}}), thanks, true, ""});
    rows.push_back({"accepted, its CA file named beyond ASCII",
                    accepting(),
                    {{"FORMLETTER_RELAY", relay},
                     {"FORMLETTER_RELAY_USER", "fay"},
                     {"FORMLETTER_RELAY_PASSWORD_FILE", password},
                     {"FORMLETTER_RELAY_CA", caBeyondAscii}},
                    thanks,
                    true,
                    ""});
    // The page says which answer was awaited; the relay's own words, 535 and its text, are looked
    // for in the log.
    rows.push_back(
        {"login refused", std::move(refusing), with({{"FORMLETTER_RELAY", relay}}),
         smtpPage("502 Bad Gateway", "Error waiting for a 235 response from the SMTP server."),
         true, "535 5.7.8 Authentication credentials invalid"});
    // The CA is given as in the accepted row, and the reason expected in the log is the name. A
    // failure to trust the issuer would not satisfy this row.
    rows.push_back({"a certificate for another name",
                    startTLSOffered(certificates.otherName, certificates.otherNameKey),
                    with({{"FORMLETTER_RELAY", relay}}),
                    smtpPage("502 Bad Gateway", "The TLS connection to the SMTP server failed."),
                    true, "hostname mismatch"});
    // With no CA file the system's store decides, and it holds no CA of the tests.
    rows.push_back({"no CA file, and the system's store knows no test CA",
                    startTLSOffered(certificates.localhost, certificates.localhostKey),
                    {{"FORMLETTER_RELAY", relay},
                     {"FORMLETTER_RELAY_USER", "fay"},
                     {"FORMLETTER_RELAY_PASSWORD_FILE", password}},
                    smtpPage("502 Bad Gateway", "The TLS connection to the SMTP server failed."),
                    true,
                    "unable to get local issuer certificate"});
    // The relay offers a login in plain text but no TLS. The program has to stop there and not
    // fall back to sending the password unencrypted.
    rows.push_back(
        {"no STARTTLS", PeerScript().reply("220 ready\r\n").awaitLine().reply("250 AUTH PLAIN\r\n"),
         with({{"FORMLETTER_RELAY", relay}}),
         smtpPage("502 Bad Gateway", "The SMTP server does not offer STARTTLS."), true, ""});
    // The second entry is a login with TLS turned off, the third a port out of range, the fourth a
    // mode that does not exist. The others lack the relay, the password file itself or the setting
    // that names it.
    const Settings wrong[] = {
        {{"FORMLETTER_RELAY_USER", "fay"}, {"FORMLETTER_RELAY_PASSWORD_FILE", password}},
        with({{"FORMLETTER_RELAY", relay}, {"FORMLETTER_RELAY_TLS", "none"}}),
        with({{"FORMLETTER_RELAY", "localhost:0"}}),
        with({{"FORMLETTER_RELAY", relay}, {"FORMLETTER_RELAY_TLS", "tls"}}),
        {{"FORMLETTER_RELAY", relay},
         {"FORMLETTER_RELAY_USER", "fay"},
         {"FORMLETTER_RELAY_PASSWORD_FILE", files.path("missing")}},
        {{"FORMLETTER_RELAY", relay}, {"FORMLETTER_RELAY_USER", "fay"}},
    };
    for (const Settings& settings : wrong) {
        // The script is empty because no connection is expected. A peer listens all the same, so
        // that an attempt to connect would be noticed.
        rows.push_back({"wrong settings", PeerScript(), settings, invalid, false,
                        "The relay settings are not valid."});
    }
    // Windows has no such modes: there the file's ACL keeps the password.
    if (programChecksFileModes()) {
        // The page stays the general one, while the log has to name the setting, the file and
        // whose right to read is the trouble.
        rows.push_back({"a password file that others may read",
                        PeerScript(),
                        {{"FORMLETTER_RELAY", relay},
                         {"FORMLETTER_RELAY_USER", "fay"},
                         {"FORMLETTER_RELAY_PASSWORD_FILE", files.path("shared-password")}},
                        invalid,
                        false,
                        "(FORMLETTER_RELAY_PASSWORD_FILE: " + files.path("shared-password") +
                            " may be read by its group)"});
    }

    // The password in clear, in base64 as AUTH LOGIN sends it, and in base64 as AUTH PLAIN sends
    // it, after NUL, user and NUL. The last needs its own search: five bytes come before the
    // password, which is no multiple of three, so its digits differ from those of the password
    // alone. The first NUL is built by count, since a literal starting with one would be taken as
    // empty.
    const std::vector<std::string> secrets = {
        files.password, base64(files.password),
        base64(std::string(1, '\0') + "fay" + '\0' + files.password)};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        SCOPED_TRACE(std::to_string(i) + ": " + row.what);
        // The peer has to exist before the environment is built, because its port is known only
        // from then on.
        ScriptedPeer peer(std::move(row.script));
        ProgramRequest request = ProgramRequest::posting(formBody(form));
        // The pair is a copy, so putting the port in does not alter the row.
        for (auto [name, value] : row.settings) {
            const std::size_t port = value.find("(port)");
            if (port != std::string::npos) {
                // 6 is the length of "(port)": with a peer on port 40000, "localhost:(port)"
                // becomes "localhost:40000".
                value.replace(port, 6, std::to_string(peer.port()));
            }
            request.environment.emplace_back(name, value);
        }
        request.environment.emplace_back("FORMLETTER_LOG", "1");
        const ProgramRun run = runProgram(request);
        EXPECT_EQ(run.output, row.output);
        EXPECT_EQ(run.exitStatus, row.output == thanks ? 0 : 1);
        EXPECT_EQ(peer.wasConnected(), row.connects);
        const std::string wire = peer.received();
        // The accepted rows find MAIL FROM here although it was sent inside TLS, so what the peer
        // reports is the decrypted text. In every other row the mail must not even have been
        // started.
        EXPECT_EQ(wire.find("MAIL FROM") != std::string::npos, row.output == thanks) << wire;
        if (!row.logged.empty()) {
            EXPECT_NE(run.errorOutput.find(row.logged), std::string::npos) << run.errorOutput;
        }
        // What the peer received is left out of this search: an accepted login has to carry the
        // password there.
        for (const std::string& secret : secrets) {
            EXPECT_EQ(run.output.find(secret), std::string::npos);
            EXPECT_EQ(run.errorOutput.find(secret), std::string::npos) << run.errorOutput;
        }
        EXPECT_FALSE(files.anotherFileHoldsIt());
    }
}

// A relay written as an IPv6 literal is reached over IPv6 and its certificate checked for
// that address: one that names only a host is refused.
TEST(RelayEndToEnd, AnIpv6RelayInBracketsIsCheckedForItsAddress) {
    if (!programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has no TLS";
    }
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    // Both rows use the same address and CA. The first certificate also covers ::1, the second has
    // a name alone, so what decides is whether the address itself is in the certificate.
    const struct {
        const char* what;
        std::string certificate;
        std::string key;
        std::string output;
        const char* logged;
    } cases[] = {
        {"a certificate for ::1", certificates.localhost, certificates.localhostKey, thanks, ""},
        {"a certificate for a name alone", certificates.otherName, certificates.otherNameKey,
         smtpPage("502 Bad Gateway", "The TLS connection to the SMTP server failed."),
         "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer inside TLS offers no AUTH, and the settings below have no login, so the mail
        // follows directly after the second EHLO.
        PeerScript script;
        script.reply("220 relay ready\r\n")
            .awaitLine()
            .reply("250-relay\r\n250 STARTTLS\r\n")
            .awaitLine()
            .reply("220 go ahead\r\n")
            .startTLS(c.certificate, c.key)
            .awaitLine()
            .reply("250 relay\r\n")
            .acceptingTheMail();
        // The peer listens on the IPv6 loopback, so a program that turned the address into an IPv4
        // one would not reach it.
        ScriptedPeer peer(std::move(script), 0, peer_socket::Loopback::ipv6);
        ProgramRequest request = ProgramRequest::posting(formBody(form));
        // The brackets keep the colons of the address apart from the one before the port.
        request.environment = {{"FORMLETTER_RELAY", "[::1]:" + std::to_string(peer.port())},
                               {"FORMLETTER_RELAY_CA", certificates.authority},
                               {"FORMLETTER_LOG", "1"}};
        const ProgramRun run = runProgram(request);
        EXPECT_EQ(run.output, c.output) << run.errorOutput;
        EXPECT_EQ(peer.received().find("MAIL FROM") != std::string::npos, c.output == thanks);
        // The first row has an empty text here, which is found at the start of any output, so its
        // check holds without saying anything about the log.
        EXPECT_NE(run.errorOutput.find(c.logged), std::string::npos) << run.errorOutput;
    }
}

// With no TLS or login, a relay gets EHLO and the mail; the form's SMTP field is not used.
TEST(RelayEndToEnd, APlainRelayGetsEhloAndTheMailWhateverTheFormNames) {
    PeerScript script;
    script.reply("220 ready\r\n");
    // The answers to EHLO, MAIL, RCPT and DATA. The first offers STARTTLS on purpose, to show that
    // mode "none" leaves the offer alone.
    for (const char* answer : {"250-relay\r\n250 STARTTLS", "250 ok", "250 ok", "354 go"}) {
        script.awaitLine().reply(std::string(answer) + "\r\n");
    }
    script.awaitMessage().reply("250 queued\r\n").awaitLine().reply("221 bye\r\n");
    ScriptedPeer peer(std::move(script));
    // The form names an address reserved for documentation, and the list of hosts below names yet
    // another server. If either had a say, the mail would not arrive at this peer.
    ProgramRequest request =
        ProgramRequest::posting(formBody(withField(form, "SMTP", "192.0.2.1")));
    request.environment = {{"FORMLETTER_RELAY", "127.0.0.1:" + std::to_string(peer.port())},
                           {"FORMLETTER_RELAY_TLS", "none"},
                           {"FORMLETTER_SMTP_HOSTS", "mail.example.org"}};
    const ProgramRun run = runProgram(request);
    EXPECT_EQ(run.output, thanks);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string wire = peer.received();
    // Searching backwards from position 0 can match only at the very start, so EHLO has to be the
    // first thing sent.
    EXPECT_EQ(wire.rfind("EHLO ", 0), 0u) << wire;
    EXPECT_NE(wire.find("\r\nMAIL FROM: <from@example.org>\r\n"), std::string::npos) << wire;
    // The offer in the relay's answer does not count here, since this is what the program sent.
    EXPECT_EQ(wire.find("STARTTLS"), std::string::npos) << wire;
}

// A mail larger than the relay takes is refused before MAIL FROM, with 413 on the page.
TEST(RelayEndToEnd, AMailAboveTheRelaysSizeLimitGetsTheTooLargePageAndNoTransaction) {
    PeerScript script;
    // SIZE 100 allows 100 bytes, less than this mail takes with its headers. The one line awaited
    // after it is the QUIT, so the script has no answer ready for a MAIL FROM.
    script.reply("220 ready\r\n").awaitLine().reply("250-relay\r\n250 SIZE 100\r\n");
    script.awaitLine().reply("221 bye\r\n");
    ScriptedPeer peer(std::move(script));
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = {{"FORMLETTER_RELAY", "127.0.0.1:" + std::to_string(peer.port())},
                           {"FORMLETTER_RELAY_TLS", "none"}};
    const ProgramRun run = runProgram(request);
    EXPECT_EQ(run.output,
              smtpPage("413 Content Too Large", "The message is too large for the mail server."));
    EXPECT_EQ(run.exitStatus, 1);
    const std::string wire = peer.received();
    EXPECT_EQ(wire.rfind("EHLO ", 0), 0u) << wire;
    // The program still takes its leave properly instead of just dropping the connection.
    EXPECT_TRUE(wire.ends_with("\r\nQUIT\r\n")) << wire;
    EXPECT_EQ(wire.find("MAIL FROM"), std::string::npos) << wire;
}

// A password file that the web server's user may not open, as when it stayed root's: the page
// keeps its text, and the log names the file and why.
TEST(RelayEndToEnd, APasswordFileTheWebServersUserCannotOpenIsNamedInTheLog) {
    const std::vector<std::string> program = programCommand();
    // Root is needed both to own the file and to start the program as another user. The command
    // must be a single word because only its first word is passed on to setpriv below.
    if (!programSpeaksTLS() || !RealPostfix::runsAsRoot() || program.size() != 1 ||
        !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs the machine's root, setpriv and a program with TLS run directly";
    }
    const fs::path folder = fs::temp_directory_path() /
                            ("formletter-unreadable-" + std::to_string(std::random_device()()));
    fs::create_directory(folder);
    // Others may pass through the folder but not list it, so it is the file itself that refuses to
    // be opened and not the way to it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string password = (folder / "password").string();
    std::ofstream(password) << "the-password\n";
    // Readable by its owner alone, so the check for group and others has nothing to object to and
    // opening it is what fails.
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    // No peer is needed: the settings are refused before the program would look for this host.
    request.environment = {{"FORMLETTER_RELAY", "mail.example.org"},
                           {"FORMLETTER_RELAY_USER", "fay"},
                           {"FORMLETTER_RELAY_PASSWORD_FILE", password}};
    request.program = "/usr/bin/setpriv";
    // Changing user and group is not enough: without clearing them, the program would keep root's
    // supplementary groups.
    request.arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program[0]};
    const ProgramRun run = runProgram(request);
    fs::remove_all(folder);
    EXPECT_EQ(run.output, invalid);
    // Compared as a whole, so the log has to be this one line, with the setting, the path and the
    // system's reason, and nothing from the file.
    EXPECT_EQ(run.errorOutput, "formletter: " + smtpError("The relay settings are not valid.") +
                                   " (FORMLETTER_RELAY_PASSWORD_FILE: " + password +
                                   " cannot be opened: Permission denied)\n");
}

// The Windows build has no TLS: every mode but none is a settings error, before any connection.
TEST(RelayEndToEnd, AProgramWithoutTLSRefusesEveryModeButNone) {
    if (programSpeaksTLS()) {
        GTEST_SKIP() << "the program under test has TLS";
    }
    for (const char* mode : {"", "starttls", "implicit"}) {
        SCOPED_TRACE(mode);
        // A peer that would greet, at the port the settings name, so that the missing connection
        // below comes from the program and not from an unreachable relay.
        ScriptedPeer peer(PeerScript().reply("220 ready\r\n"));
        ProgramRequest request = ProgramRequest::posting(formBody(form));
        // No user, password file or CA is set, which leaves the mode as the one thing to refuse.
        request.environment = {{"FORMLETTER_RELAY", "127.0.0.1:" + std::to_string(peer.port())},
                               {"FORMLETTER_RELAY_TLS", mode}};
        const ProgramRun run = runProgram(request);
        EXPECT_EQ(run.output, invalid);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_FALSE(peer.wasConnected());
    }
}

}  // namespace
