// The operator's relay settings as the policy reads them: what makes a relay, and every way
// the settings can be wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "base/errors.hpp"
#include "base/failure_log.hpp"
#include "base/os.hpp"
#include "net/tls.hpp"
#include "settings/policy.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"
#include "support/setting_lookup.hpp"
#include "support/system_reason.hpp"

namespace {

namespace fs = std::filesystem;

// Every refused relay setting shows the visitor this one text; what tells the cases apart goes
// into the log line alone. So the tests compare the page with this constant and the log with
// invalidLine.
const std::string invalid = smtpError("The relay settings are not valid.");

// A self-signed certificate, which every TLS library reads.
const char* const certificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBkTCCATegAwIBAgIUKXkfDgtHjYiyuUVk3mEe7Johp2AwCgYIKoZIzj0EAwIw\n"
    "HTEbMBkGA1UEAwwSZm9ybWxldHRlciB0ZXN0IENBMCAXDTI2MTIyNDA4MjIyOFoY\n"
    "DzIxMjYxMTMwMDgyMjI4WjAdMRswGQYDVQQDDBJmb3JtbGV0dGVyIHRlc3QgQ0Ew\n"
    "WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAATXp1I/CEjvtfQWOnDvWNaFPo25vqNl\n"
    "MWWDjZgQFX+5odGC3jpYEpoRcgKsmKrt6tXkGlnrduCekTFYRZt1qaZAo1MwUTAd\n"
    "BgNVHQ4EFgQUCdd2eHXtQsN6ZT7/ZSRCED1NMSkwHwYDVR0jBBgwFoAUCdd2eHXt\n"
    "QsN6ZT7/ZSRCED1NMSkwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBF\n"
    "AiB/zEVfmsGa1r64e6QcjO0m7e6rPDyiOWSKoMtPbqC3BwIhAKR5/KwQXfp4kXP7\n"
    "IUpeT9UGCZ9ajzlk3HkyZqza6uv9\n"
    "-----END CERTIFICATE-----\n";

// A folder of its own with the files the settings name, removed at the end of the test.
class SettingFiles {
public:
    // All files are made up front for each instance, so a test can name any of them in a setting
    // without preparing it. The names say what is special about each file, and the modes are part
    // of the test data: a password file with a bit for group or others is refused for that, so
    // files meant to fail for their content carry owner bits only.
    SettingFiles() {
        std::random_device random;
        // Two random numbers in the name keep test processes that run at the same time out of each
        // other's folders.
        folder = fs::temp_directory_path() /
                 ("formletter-relay-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directory(folder);
        // The second line is there to show that only the first counts: the login test below
        // expects the password to be "s3cret pass", without the CR and without anything after it.
        write("password", "s3cret pass\r\nsecond line\n", fs::perms::owner_read);
        write("password-lf", "lf only\n", fs::perms::owner_read | fs::perms::owner_write);
        write("password-bare", "no line end", fs::perms::owner_read);
        write("password-group", "s3cret", fs::perms::owner_read | fs::perms::group_read);
        write("password-others", "s3cret", fs::perms::owner_read | fs::perms::others_read);
        // The length is passed because a string built from the bare literal would end at the NUL.
        // The seven bytes are s3c, the NUL and ret.
        write("password-nul", std::string("s3c\0ret", 7), fs::perms::owner_read);
        write("password-group-write", "s3cret", fs::perms::owner_read | fs::perms::group_write);
        write("password-others-run", "s3cret", fs::perms::owner_read | fs::perms::others_exec);
        write("password-empty", "", fs::perms::owner_read);
        write("password-blank-line", "\r\ns3cret\n", fs::perms::owner_read);
        // One byte more than the 4096 that the refusal names as the limit for the first line.
        write("password-long", std::string(4097, 'p'), fs::perms::owner_read);
        write("ca-empty.pem", "", fs::perms::owner_read);
        write("ca-garbage.pem", "not a certificate\n", fs::perms::owner_read);
        // 200 characters hold the BEGIN line and a little over two lines of the encoded text, but
        // no END line, so the file starts like a certificate and is none.
        write("ca-cut.pem", std::string(certificate).substr(0, 200), fs::perms::owner_read);
        write("ca.pem", certificate, fs::perms::owner_read);
        fs::create_directory(folder / "a-folder");
        // With owner bits only, the folder can't be refused for access by group or others, which
        // leaves its being a folder as the reason the tests expect.
        fs::permissions(folder / "a-folder", fs::perms::owner_all);
    }
    // The error_code form of remove_all reports a failure instead of throwing it. An exception
    // leaving a destructor would end the whole test program, and a folder left behind is no reason
    // for that.
    ~SettingFiles() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Only joins the name to the folder and doesn't look whether the file is there. The tests rely
    // on this to get a path that doesn't exist, with files["missing"].
    std::string operator[](const char* name) const { return (folder / name).string(); }

private:
    void write(const char* name, const std::string& content, fs::perms mode) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the mode is set. The other order would fail, since most files end up without
        // write permission for their owner. Binary mode keeps the CR LF and NUL bytes as given.
        std::ofstream(folder / name, std::ios::binary) << content;
        // Replaces the whole mode, so the umask of whoever runs the tests has no influence on the
        // bits that are checked.
        fs::permissions(folder / name, mode);
    }

    fs::path folder;
};

// Runs the policy up to relay() and gives the page text of what was raised, or nothingRaised. The
// policy is built inside the lambda too, so a refusal counts wherever it comes from.
std::string outcomeOf(const Settings& settings, Relay* relay = nullptr) {
    return raisedMessage([&] {
        const OperatorPolicy policy(lookUpIn(settings));
        const Relay* found = policy.relay();
        // relay() gives null when no relay is set, and then the caller's object stays as it was.
        // The relay is copied while the policy is still there, so the result doesn't depend on the
        // policy's lifetime.
        if (relay != nullptr && found != nullptr) {
            *relay = *found;
        }
    });
}

// The operator's log line for the settings, or "" when they are valid.
std::string logLineOf(const Settings& settings) {
    // Goes through checkSettings(), where outcomeOf goes through relay(); a test that uses both
    // shows that the two ways refuse the same settings. An exception of another type is not caught
    // here and fails the test.
    try {
        OperatorPolicy(lookUpIn(settings)).checkSettings();
    } catch (const Exception& error) {
        return logLineFor(error);
    }
    return "";
}

// Builds the complete line, with its prefix, the page text, the detail in parentheses and the line
// end, so that a comparison also catches anything added to the line.
std::string invalidLine(const std::string& detail) {
    return "formletter: " + invalid + " (" + detail + ")\n";
}

// The cases run from settings that lack their companion, over port, host and mode, to the files.
// Each must give the same page text and its own detail in the log.
TEST(RelaySettings, EveryWrongSettingIsRefusedWithOnePageTextAndALogLineThatNamesIt) {
    const SettingFiles files;
    struct Case {
        Settings settings;
        std::string detail;
    };
    const std::string password = files["password"];
    const std::string missing = files["missing"];
    const std::string folder = files["a-folder"];
    const Settings host = {{"FORMLETTER_RELAY", "mail.example.org"}};
    // Adds a valid host to the settings of a case, so that the refusal must come from what the
    // case sets. No case passes FORMLETTER_RELAY here itself, so the two sets don't overlap.
    const auto with = [&host](Settings more) {
        more.insert(host.begin(), host.end());
        return more;
    };
    const Settings login =
        with({{"FORMLETTER_RELAY_USER", "fay"}, {"FORMLETTER_RELAY_PASSWORD_FILE", password}});
    // Starts from a complete login and changes only the file, so the refusal can't be about a
    // missing user or relay.
    const auto loginWith = [&login](const std::string& file) {
        Settings settings = login;
        settings["FORMLETTER_RELAY_PASSWORD_FILE"] = file;
        return settings;
    };
    const Case cases[] = {
        {{{"FORMLETTER_RELAY_USER", "fay"}}, "FORMLETTER_RELAY_USER: set without FORMLETTER_RELAY"},
        {{{"FORMLETTER_RELAY_PASSWORD_FILE", password}},
         "FORMLETTER_RELAY_PASSWORD_FILE: set without FORMLETTER_RELAY"},
        {{{"FORMLETTER_RELAY_USER", "fay"}, {"FORMLETTER_RELAY_PASSWORD_FILE", password}},
         "FORMLETTER_RELAY_USER: set without FORMLETTER_RELAY"},
        {{{"FORMLETTER_RELAY", ""},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", password}},
         "FORMLETTER_RELAY_USER: set without FORMLETTER_RELAY"},
        {{{"FORMLETTER_RELAY", "mail.example.org:"}},
         "FORMLETTER_RELAY: \"mail.example.org:\" has no port from 1 to 65535 after its colon"},
        {{{"FORMLETTER_RELAY", "mail.example.org:0"}},
         "FORMLETTER_RELAY: \"mail.example.org:0\" has no port from 1 to 65535 after its colon"},
        {{{"FORMLETTER_RELAY", "mail.example.org:65536"}},
         "FORMLETTER_RELAY: \"mail.example.org:65536\" has no port from 1 to 65535 after its "
         "colon"},
        {{{"FORMLETTER_RELAY", "mail.example.org:99999"}},
         "FORMLETTER_RELAY: \"mail.example.org:99999\" has no port from 1 to 65535 after its "
         "colon"},
        {{{"FORMLETTER_RELAY", "mail.example.org:smtp"}},
         "FORMLETTER_RELAY: \"mail.example.org:smtp\" has no port from 1 to 65535 after its "
         "colon"},
        {{{"FORMLETTER_RELAY", "mail.example.org:+587"}},
         "FORMLETTER_RELAY: \"mail.example.org:+587\" has no port from 1 to 65535 after its "
         "colon"},
        {{{"FORMLETTER_RELAY", "mail.example.org:0000587"}},
         "FORMLETTER_RELAY: \"mail.example.org:0000587\" has no port from 1 to 65535 after its "
         "colon"},
        {{{"FORMLETTER_RELAY", "mail.example.org:587:465"}},
         "FORMLETTER_RELAY: \"mail.example.org:587:465\" has no port from 1 to 65535 after its "
         "colon"},
        {{{"FORMLETTER_RELAY", ":587"}},
         "FORMLETTER_RELAY: \":587\" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "mail example.org"}},
         "FORMLETTER_RELAY: \"mail example.org\" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "mail.example.org\r\n"}},
         // The log writer makes the line break two spaces.
         "FORMLETTER_RELAY: \"mail.example.org  \" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "smtp://mail.example.org"}},
         "FORMLETTER_RELAY: \"smtp://mail.example.org\" has no port from 1 to 65535 after its "
         "colon"},
        {{{"FORMLETTER_RELAY", "-mail.example.org"}},
         "FORMLETTER_RELAY: \"-mail.example.org\" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "::1"}},
         "FORMLETTER_RELAY: \"::1\" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "[::1"}},
         "FORMLETTER_RELAY: \"[::1\" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "[::1]587"}},
         "FORMLETTER_RELAY: \"[::1]587\" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "[mail.example.org]"}},
         "FORMLETTER_RELAY: \"[mail.example.org]\" is not a host name or host:port"},
        {{{"FORMLETTER_RELAY", "[::1]:"}},
         "FORMLETTER_RELAY: \"[::1]:\" has no port from 1 to 65535 after its colon"},
        {with({{"FORMLETTER_RELAY_TLS", "ssl"}}),
         "FORMLETTER_RELAY_TLS: \"ssl\" is not starttls, implicit or none"},
        {with({{"FORMLETTER_RELAY_TLS", "STARTTLS"}}),
         "FORMLETTER_RELAY_TLS: \"STARTTLS\" is not starttls, implicit or none"},
        {with({{"FORMLETTER_RELAY_TLS", "StartTLS"}}),
         "FORMLETTER_RELAY_TLS: \"StartTLS\" is not starttls, implicit or none"},
        {with({{"FORMLETTER_RELAY_TLS", "off"}}),
         "FORMLETTER_RELAY_TLS: \"off\" is not starttls, implicit or none"},
        {with({{"FORMLETTER_RELAY_USER", "fay"}}),
         "FORMLETTER_RELAY_USER: set without FORMLETTER_RELAY_PASSWORD_FILE"},
        {with({{"FORMLETTER_RELAY_PASSWORD_FILE", password}}),
         "FORMLETTER_RELAY_PASSWORD_FILE: set without FORMLETTER_RELAY_USER"},
        {with({{"FORMLETTER_RELAY_TLS", "none"},
               {"FORMLETTER_RELAY_USER", "fay"},
               {"FORMLETTER_RELAY_PASSWORD_FILE", password}}),
         "FORMLETTER_RELAY_USER: a login needs TLS, and FORMLETTER_RELAY_TLS is none"},
        {loginWith(missing), "FORMLETTER_RELAY_PASSWORD_FILE: " + missing +
                                 " does not exist: " + systemReasonFor(missing)},
        {loginWith(missing + "/below"),
         "FORMLETTER_RELAY_PASSWORD_FILE: " + missing +
             "/below does not exist: " + systemReasonFor(missing + "/below")},
        {loginWith(folder), "FORMLETTER_RELAY_PASSWORD_FILE: " + folder + " is a folder"},
        {with({{"FORMLETTER_RELAY_CA", folder}}),
         "FORMLETTER_RELAY_CA: " + folder + " is a folder"},
        {loginWith(files["password-nul"]),
         "FORMLETTER_RELAY_PASSWORD_FILE: " + files["password-nul"] +
             ": its first line holds a NUL byte"},
        {loginWith(files["password-empty"]),
         "FORMLETTER_RELAY_PASSWORD_FILE: " + files["password-empty"] +
             ": its first line is empty"},
        {loginWith(files["password-blank-line"]),
         "FORMLETTER_RELAY_PASSWORD_FILE: " + files["password-blank-line"] +
             ": its first line is empty"},
        {loginWith(files["password-long"]),
         "FORMLETTER_RELAY_PASSWORD_FILE: " + files["password-long"] +
             ": its first line is longer than 4096 bytes"},
        {with({{"FORMLETTER_RELAY_CA", missing}}),
         "FORMLETTER_RELAY_CA: " + missing + " does not exist: " + systemReasonFor(missing)},
        {with({{"FORMLETTER_RELAY_CA", files["ca-empty.pem"]}}),
         "FORMLETTER_RELAY_CA: " + files["ca-empty.pem"] + " is empty"},
    };
    // Each case builds its policy twice, once for the page and once for the log. The detail serves
    // as trace, since the page text is the same for all and wouldn't show which case failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(outcomeOf(c.settings), invalid);
        EXPECT_EQ(logLineOf(c.settings), invalidLine(c.detail));
    }
}

// Only a TLS library can tell a certificate from garbage; a build without one finds out at
// the TLS step, which it never takes.
TEST(RelaySettings, ACAFileThatHoldsNoCertificateIsRefused) {
    if (!tls::available()) {
        GTEST_SKIP() << "this build has no TLS";
    }
    const SettingFiles files;
    // Three ways to hold no certificate: plain text, a certificate cut short, and a file made for
    // another purpose. No login is set, so the password file is read here as a CA file only.
    for (const char* name : {"ca-garbage.pem", "ca-cut.pem", "password"}) {
        SCOPED_TRACE(name);
        const Settings settings = {{"FORMLETTER_RELAY", "mail.example.org"},
                                   {"FORMLETTER_RELAY_CA", files[name]}};
        EXPECT_EQ(logLineOf(settings), invalidLine("FORMLETTER_RELAY_CA: " + files[name] +
                                                   " holds no certificate that can be read"));
    }
}

// What a login's password file holds never reaches a page or a log line, whatever is wrong.
TEST(RelaySettings, NoRefusalShowsThePassword) {
    // password-group holds exactly the text searched for below, so any piece of the program that
    // quoted the file's content would be found out.
    const SettingFiles files;
    // Nine combinations, so that different checks get to refuse first: a login without TLS, an
    // unknown mode, a bad port, a user without a relay, or else the files themselves.
    for (const char* tlsMode : {"none", "off", "starttls"}) {
        for (const char* relay : {"mail.example.org", "mail.example.org:0", ""}) {
            const Settings settings = {{"FORMLETTER_RELAY", relay},
                                       {"FORMLETTER_RELAY_TLS", tlsMode},
                                       {"FORMLETTER_RELAY_USER", "fay"},
                                       {"FORMLETTER_RELAY_PASSWORD_FILE", files["password-group"]},
                                       {"FORMLETTER_RELAY_CA", files["ca-garbage.pem"]}};
            const std::string line = logLineOf(settings);
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
            // The page is looked at as well as the log, because outcomeOf and logLineOf take
            // different ways through the policy.
            EXPECT_EQ(outcomeOf(settings).find("s3cret"), std::string::npos);
        }
    }
}

// As ssh refuses a key that others may read. Where files have no such modes (Windows), the
// system's own access control is what keeps the password.
TEST(RelaySettings, APasswordFileThatItsGroupOrOthersMayReadIsRefused) {
    const SettingFiles files;
    // One bit beyond the owner's is enough for a refusal. A read bit is reported as "read by", and
    // a write or an execute bit as "changed by": password-others-run has only the execute bit for
    // others and still gives "changed by others".
    const std::pair<const char*, const char*> cases[] = {
        {"password-group", "read by its group"},
        {"password-others", "read by others"},
        {"password-group-write", "changed by its group"},
        {"password-others-run", "changed by others"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        // The files were written with a bit for group or others. If the system reports owner
        // access only all the same, it doesn't keep such bits and the refusal can't be brought
        // about, so the whole test is skipped.
        if (os::fileAccessOf(files[name].c_str()) == os::FileAccess::ownerOnly) {
            GTEST_SKIP() << "this system's files have no modes for group and others";
        }
        // Relay and user are set and valid, as the password file is otherwise refused for its
        // missing companion before its mode matters.
        const Settings settings = {{"FORMLETTER_RELAY", "mail.example.org"},
                                   {"FORMLETTER_RELAY_USER", "fay"},
                                   {"FORMLETTER_RELAY_PASSWORD_FILE", files[name]}};
        EXPECT_EQ(outcomeOf(settings), invalid);
        EXPECT_EQ(
            logLineOf(settings),
            invalidLine("FORMLETTER_RELAY_PASSWORD_FILE: " + files[name] + " may be " + reason));
    }
}

TEST(RelaySettings, ARelayTakesItsPortModeLoginAndTrustFromTheSettings) {
    // Most of the cases ask for STARTTLS or implicit TLS, which a build without TLS refuses.
    if (!tls::available()) {
        GTEST_SKIP() << "this build has no TLS";
    }
    const SettingFiles files;
    struct Case {
        const char* what;
        Settings settings;
        Relay relay;
    };
    // The defaults let a case leave out login and CA file when it expects them empty. The fields
    // are filled by position, and user, password and caFile are all strings, so a swapped pair
    // would compile without a word.
    const auto relay = [](std::string host, int port, Relay::Security security,
                          std::string user = "", std::string password = "",
                          std::string caFile = "") {
        return Relay{std::move(host),  port, security, std::move(user), std::move(password),
                     std::move(caFile)};
    };
    // The expected relay shows how the values are read. "mail.example.org" alone becomes port 587
    // with STARTTLS, and "[::1]:2525" becomes host "[::1]", brackets included, and port 2525. The
    // password is the first line of the file without its line end, be that CR LF, LF or nothing.
    // The CA file is kept as its path, not as its content.
    const Case cases[] = {
        {"a host alone: 587 with STARTTLS",
         {{"FORMLETTER_RELAY", "mail.example.org"}},
         relay("mail.example.org", 587, Relay::Security::startTLS)},
        {"an empty mode is the default",
         {{"FORMLETTER_RELAY", "10.0.0.1:2525"}, {"FORMLETTER_RELAY_TLS", ""}},
         relay("10.0.0.1", 2525, Relay::Security::startTLS)},
        {"implicit TLS with a login: the first line without its CR LF",
         {{"FORMLETTER_RELAY", "mail.example.org:465"},
          {"FORMLETTER_RELAY_TLS", "implicit"},
          {"FORMLETTER_RELAY_USER", "fay@example.org"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", files["password"]},
          {"FORMLETTER_RELAY_CA", files["ca.pem"]}},
         relay("mail.example.org", 465, Relay::Security::implicitTLS, "fay@example.org",
               "s3cret pass", files["ca.pem"])},
        {"a password ended by LF",
         {{"FORMLETTER_RELAY", "mail.example.org"},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", files["password-lf"]}},
         relay("mail.example.org", 587, Relay::Security::startTLS, "fay", "lf only")},
        {"a password without a line end",
         {{"FORMLETTER_RELAY", "mail.example.org"},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", files["password-bare"]}},
         relay("mail.example.org", 587, Relay::Security::startTLS, "fay", "no line end")},
        {"no TLS and no login",
         {{"FORMLETTER_RELAY", "127.0.0.1:25"}, {"FORMLETTER_RELAY_TLS", "none"}},
         relay("127.0.0.1", 25, Relay::Security::none)},
        {"an IPv6 address in brackets, kept in them",
         {{"FORMLETTER_RELAY", "[2001:db8::1]"}},
         relay("[2001:db8::1]", 587, Relay::Security::startTLS)},
        {"an IPv6 address in brackets with a port",
         {{"FORMLETTER_RELAY", "[::1]:2525"}},
         relay("[::1]", 2525, Relay::Security::startTLS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Relay got;
        // Stops the test at a refused case, because got would then hold no relay and the six
        // comparisons below would only add noise.
        ASSERT_EQ(outcomeOf(c.settings, &got), nothingRaised);
        // Compared field by field, so that a failure names the field that is wrong.
        EXPECT_EQ(got.host, c.relay.host);
        EXPECT_EQ(got.port, c.relay.port);
        EXPECT_EQ(got.security, c.relay.security);
        EXPECT_EQ(got.user, c.relay.user);
        EXPECT_EQ(got.password, c.relay.password);
        EXPECT_EQ(got.caFile, c.relay.caFile);
    }
}

// No relay is a valid state, told by a null pointer and not by an exception. A mode alone is
// accepted without FORMLETTER_RELAY, unlike a user or a password file, and a user set to nothing
// counts as not set.
TEST(RelaySettings, WithoutARelayThereIsNone) {
    for (const Settings& settings :
         {Settings{}, Settings{{"FORMLETTER_RELAY", ""}},
          Settings{{"FORMLETTER_RELAY_TLS", "implicit"}, {"FORMLETTER_RELAY_USER", ""}}}) {
        const OperatorPolicy policy(lookUpIn(settings));
        EXPECT_EQ(policy.relay(), nullptr);
    }
}

// A build without TLS can still send through a relay, but only in plain text.
TEST(RelaySettings, ABuildWithoutTLSRefusesEveryModeButNone) {
    if (tls::available()) {
        GTEST_SKIP() << "this build has TLS";
    }
    // The empty mode is refused too, because it stands for the default, STARTTLS.
    for (const char* mode : {"", "starttls", "implicit"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(
            outcomeOf({{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_TLS", mode}}),
            invalid);
    }
    // The same relay with TLS given up explicitly is taken, which shows that the refusals above
    // are about the mode and not the host.
    EXPECT_EQ(
        outcomeOf({{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_TLS", "none"}}),
        nothingRaised);
}

}  // namespace
