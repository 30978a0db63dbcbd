// The operator's relay settings as the policy reads them: what makes a relay, and every way
// the settings can be wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "net/tls.hpp"
#include "request/policy.hpp"
#include "support/raised.hpp"

namespace {

namespace fs = std::filesystem;

using Settings = std::map<std::string, std::string>;

// The lookup keeps a reference to the map and hands out pointers into its strings, so the map has
// to outlive the policy built from it. An absent name gives a null pointer, while a name set to ""
// gives a pointer to an empty string, which lets the tests tell unset from empty.
SettingLookup lookUpIn(const Settings& settings) {
    return [&settings](const char* name) -> const char* {
        const auto found = settings.find(name);
        return found != settings.end() ? found->second.c_str() : nullptr;
    };
}

// The whole message, compared for equality: a refusal that added the setting's name or its value
// would fail the test.
const std::string invalid = "A SMTP error happened: The relay settings are not valid.";

// A folder of its own with the files the settings name, removed at the end of the test.
class SettingFiles {
public:
    SettingFiles() {
        std::random_device random;
        folder = fs::temp_directory_path() /
                 ("formletter-relay-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directory(folder);
        // Holds a CR LF and a second line, so a reader has to stop at the first line end and drop
        // the CR too: "s3cret pass" is what should be left.
        write("password", "s3cret pass\r\nsecond line\n", fs::perms::owner_read);
        write("password-lf", "lf only\n", fs::perms::owner_read | fs::perms::owner_write);
        write("password-bare", "no line end", fs::perms::owner_read);
        write("password-group", "s3cret", fs::perms::owner_read | fs::perms::group_read);
        write("password-others", "s3cret", fs::perms::owner_read | fs::perms::others_read);
        // The length 7 is needed: built from the literal alone, the string would end at the NUL
        // and the file would hold just "s3c".
        write("password-nul", std::string("s3c\0ret", 7), fs::perms::owner_read);
        write("ca.pem", "-----BEGIN CERTIFICATE-----\n", fs::perms::owner_read);
        fs::create_directory(folder / "a-folder");
        // With the owner's bits alone, the folder cannot be refused for being open to group or
        // others, as the usual umask would leave it. What remains to refuse is that it is no file.
        fs::permissions(folder / "a-folder", fs::perms::owner_all);
    }
    ~SettingFiles() {
        // The overload with an error code does not throw when a file cannot be removed, which in a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Joins the name to the folder without asking whether the file exists, so files["missing"]
    // gives a path where nothing is.
    std::string operator[](const char* name) const { return (folder / name).string(); }

private:
    void write(const char* name, const std::string& content, fs::perms mode) {
        // The stream is a temporary, closed at the end of this statement, so the content is
        // written before the next line may take away the right to write. Binary mode keeps LF and
        // CR LF as given on every system.
        std::ofstream(folder / name, std::ios::binary) << content;
        fs::permissions(folder / name, mode);
    }

    fs::path folder;
};

// Builds the policy and asks for its relay inside the guarded call, so an error from either step
// becomes the returned message; without one the result is nothingRaised. The relay is copied out
// while the policy still lives. If there is none, the caller's object stays as it was.
std::string outcomeOf(const Settings& settings, Relay* relay = nullptr) {
    return raisedMessage([&] {
        const OperatorPolicy policy(lookUpIn(settings));
        const Relay* found = policy.relay();
        if (relay != nullptr && found != nullptr) {
            *relay = *found;
        }
    });
}

TEST(RelaySettings, EveryWrongSettingIsRefusedWithOneTextThatNamesNoValue) {
    const SettingFiles files;
    struct Case {
        const char* what;
        Settings settings;
    };
    const std::string password = files["password"];
    // The ports mark the edges of 1 to 65535 and of the accepted spelling: "+587" and "0000587"
    // both have the value 587 and are refused all the same. An empty relay counts as no relay, so
    // a user or password file beside it is left over and refused.
    const Case cases[] = {
        {"a user without a relay", {{"FORMLETTER_RELAY_USER", "fay"}}},
        {"a password file without a relay", {{"FORMLETTER_RELAY_PASSWORD_FILE", password}}},
        {"both without a relay",
         {{"FORMLETTER_RELAY_USER", "fay"}, {"FORMLETTER_RELAY_PASSWORD_FILE", password}}},
        {"both with an empty relay",
         {{"FORMLETTER_RELAY", ""},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", password}}},
        {"an empty port", {{"FORMLETTER_RELAY", "mail.example.org:"}}},
        {"port 0", {{"FORMLETTER_RELAY", "mail.example.org:0"}}},
        {"port 65536", {{"FORMLETTER_RELAY", "mail.example.org:65536"}}},
        {"a port of letters", {{"FORMLETTER_RELAY", "mail.example.org:smtp"}}},
        {"a signed port", {{"FORMLETTER_RELAY", "mail.example.org:+587"}}},
        {"a long port", {{"FORMLETTER_RELAY", "mail.example.org:0000587"}}},
        {"two ports", {{"FORMLETTER_RELAY", "mail.example.org:587:465"}}},
        {"no host", {{"FORMLETTER_RELAY", ":587"}}},
        {"a host with a space", {{"FORMLETTER_RELAY", "mail example.org"}}},
        {"a host with a line break", {{"FORMLETTER_RELAY", "mail.example.org\r\n"}}},
        {"a URL", {{"FORMLETTER_RELAY", "smtp://mail.example.org"}}},
        {"an unknown TLS mode",
         {{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_TLS", "ssl"}}},
        {"a TLS mode in capitals",
         {{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_TLS", "STARTTLS"}}},
        {"a user without a password file",
         {{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_USER", "fay"}}},
        {"a password file without a user",
         {{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_PASSWORD_FILE", password}}},
        {"a login without TLS",
         {{"FORMLETTER_RELAY", "mail.example.org"},
          {"FORMLETTER_RELAY_TLS", "none"},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", password}}},
        {"a password file that is not there",
         {{"FORMLETTER_RELAY", "mail.example.org"},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", files["missing"]}}},
        {"a password file that is a folder",
         {{"FORMLETTER_RELAY", "mail.example.org"},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", files["a-folder"]}}},
        {"a password with a NUL byte",
         {{"FORMLETTER_RELAY", "mail.example.org"},
          {"FORMLETTER_RELAY_USER", "fay"},
          {"FORMLETTER_RELAY_PASSWORD_FILE", files["password-nul"]}}},
        {"a CA file that is not there",
         {{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_CA", files["missing"]}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOf(c.settings), invalid);
    }
}

// As ssh refuses a key that others may read. Where files have no such modes (Windows), the
// system's own access control is what keeps the password.
TEST(RelaySettings, APasswordFileThatItsGroupOrOthersMayReadIsRefused) {
    const SettingFiles files;
    // One file for each of the two bits, so a check that looked at the group alone, or at the
    // others alone, would fail here.
    for (const char* name : {"password-group", "password-others"}) {
        SCOPED_TRACE(name);
        // The file was written with a read bit beyond its owner's. If it still counts as private,
        // the system keeps no such bits and there is nothing to test.
        if (os::fileIsPrivate(files[name].c_str())) {
            GTEST_SKIP() << "this system's files have no modes for group and others";
        }
        const Settings settings = {{"FORMLETTER_RELAY", "mail.example.org"},
                                   {"FORMLETTER_RELAY_USER", "fay"},
                                   {"FORMLETTER_RELAY_PASSWORD_FILE", files[name]}};
        EXPECT_EQ(outcomeOf(settings), invalid);
    }
}

TEST(RelaySettings, ARelayTakesItsPortModeLoginAndTrustFromTheSettings) {
    // The default mode is STARTTLS, so without TLS even a host alone would be refused. The last
    // test covers such a build.
    if (!tls::available()) {
        GTEST_SKIP() << "this build has no TLS";
    }
    const SettingFiles files;
    struct Case {
        const char* what;
        Settings settings;
        Relay relay;
    };
    // Fills in empty strings for what a row leaves out, so a row without a login also expects that
    // none is made up. The braces fill Relay by position: swapping two of the strings would still
    // compile.
    const auto relay = [](std::string host, int port, Relay::Security security,
                          std::string user = "", std::string password = "",
                          std::string caFile = "") {
        return Relay{std::move(host),  port, security, std::move(user), std::move(password),
                     std::move(caFile)};
    };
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
    };
    // In the row with a login and a CA, "mail.example.org:465" is split into host and port 465,
    // and the "@" in the user stays as it is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Relay got;
        // An assertion that ends the test, because after a refusal the fields of this relay would
        // be unset and the comparisons below would say nothing.
        ASSERT_EQ(outcomeOf(c.settings, &got), nothingRaised);
        EXPECT_EQ(got.host, c.relay.host);
        EXPECT_EQ(got.port, c.relay.port);
        EXPECT_EQ(got.security, c.relay.security);
        EXPECT_EQ(got.user, c.relay.user);
        EXPECT_EQ(got.password, c.relay.password);
        EXPECT_EQ(got.caFile, c.relay.caFile);
    }
}

TEST(RelaySettings, WithoutARelayThereIsNone) {
    // A TLS mode without a relay is no error, unlike a user without one, and the user in the third
    // row is empty and so counts as unset. Each case must give a null relay without raising
    // anything.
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
    // The empty mode belongs here because it means STARTTLS, not the absence of TLS.
    for (const char* mode : {"", "starttls", "implicit"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(
            outcomeOf({{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_TLS", mode}}),
            invalid);
    }
    // The same host with "none" is accepted, which shows that the refusals above come from the
    // mode and not from the host.
    EXPECT_EQ(
        outcomeOf({{"FORMLETTER_RELAY", "mail.example.org"}, {"FORMLETTER_RELAY_TLS", "none"}}),
        nothingRaised);
}

}  // namespace
