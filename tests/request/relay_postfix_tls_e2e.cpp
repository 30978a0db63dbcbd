// The built program against a real Postfix that takes mail as a provider does: a submission
// service on 587 that asks for STARTTLS and a login, and one on 465 with TLS from the first
// byte. The mail that comes through either is the mail that comes through port 25.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/program_tls.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/error_texts.hpp"
#include "support/tls/peer_tls.hpp"

namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string thanks = "Location: /thanks.html\r\n\r\n";
const std::string password = "correct horse battery staple";

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Submission as RFC 6409 and RFC 8314 have it: only a logged-in client may send at all.
RealPostfix::Options submissionServices() {
    const peer_tls::Certificates& certificates = peer_tls::certificates();
    RealPostfix::Options options;
    options.files = {{"server.pem", contentOf(certificates.localhost)},
                     {"server.key", contentOf(certificates.localhostKey)}};
    options.parameters = {{"smtpd_tls_cert_file", "$config_directory/server.pem"},
                          {"smtpd_tls_key_file", "$config_directory/server.key"},
                          {"smtpd_tls_received_header", "yes"},
                          {"smtpd_sasl_type", "cyrus"},
                          {"smtpd_sasl_path", "smtpd"}};
    const char* const loginOnly =
        "  -o smtpd_sasl_auth_enable=yes\n"
        "  -o smtpd_client_restrictions=permit_sasl_authenticated,reject\n";
    options.services = {
        std::string("587       inet  n       -       n       -       -       smtpd\n"
                    "  -o smtpd_tls_security_level=encrypt\n") +
            loginOnly,
        std::string("465       inet  n       -       n       -       -       smtpd\n"
                    "  -o smtpd_tls_wrappermode=yes\n") +
            loginOnly};
    options.saslUsers = {{"forms", password}};
    return options;
}

// A password file of the operator's, mode 600.
class PasswordFile {
public:
    explicit PasswordFile(const std::string& content) {
        std::random_device random;
        path = (fs::temp_directory_path() / ("formletter-relay-password-" +
                                             std::to_string(random()) + std::to_string(random())))
                   .string();
        std::ofstream(path, std::ios::binary) << content << "\n";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }
    ~PasswordFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    std::string path;
};

Settings relayTo(const std::string& relay, const char* mode, const PasswordFile& file) {
    return {{"FORMLETTER_RELAY", relay},
            {"FORMLETTER_RELAY_TLS", mode},
            {"FORMLETTER_RELAY_USER", RealPostfix::saslLogin("forms")},
            {"FORMLETTER_RELAY_PASSWORD_FILE", file.path},
            {"FORMLETTER_RELAY_CA", peer_tls::certificates().authority}};
}

// The message from the program's first header line on, its Date (once its form is checked)
// and Message-ID values masked: what the program sent, as Postfix delivered it.
std::string fromTheProgramsHeaders(const std::string& delivered) {
    const std::size_t start = delivered.find("\nDate: ");
    const std::string message =
        withDateHidden(start == std::string::npos ? delivered : delivered.substr(start + 1));
    return std::regex_replace(message, std::regex("^Message-ID: [^\n]*", std::regex::multiline),
                              "Message-ID: (masked)");
}

class RelayThroughPostfix : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealPostfix::runsAsRoot()) {
            GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
        }
        if (!programSpeaksTLS()) {
            GTEST_SKIP() << "the program under test has no TLS";
        }
    }
};

TEST_F(RelayThroughPostfix, AFormThroughEachSubmissionServiceArrivesAsThroughPort25) {
    RealPostfix postfix(submissionServices());
    const PasswordFile file(password);
    // Lines that begin with '.' go dot-stuffed through TLS as on the plain connection.
    FormFields form = withField(RealPostfix::formTo("webmaster@example.org"), "Message",
                                "one\r\n.\r\n.two\r\n" + std::string(3000, 'x'));
    ASSERT_EQ(postfix.submit(form).output, thanks) << postfix.log();
    const std::vector<std::string> plain = postfix.awaitDelivered(1);
    ASSERT_EQ(plain.size(), 1u) << postfix.log();

    // With a relay the form's SMTP field is not used; this one names nothing reachable.
    form = withField(std::move(form), "SMTP", "192.0.2.1");
    const std::pair<const char*, Settings> relays[] = {
        {"587 with STARTTLS", relayTo("localhost", "starttls", file)},
        {"465 with TLS from the first byte", relayTo("localhost:465", "implicit", file)},
    };
    std::size_t expected = 1;
    for (const auto& [what, settings] : relays) {
        SCOPED_TRACE(what);
        const ProgramRun run = postfix.submit(form, settings);
        ASSERT_EQ(run.output, thanks) << run.errorOutput << postfix.log();
        EXPECT_EQ(run.exitStatus, 0);
        const std::vector<std::string> delivered = postfix.awaitDelivered(++expected);
        ASSERT_EQ(delivered.size(), expected) << postfix.log();
        EXPECT_EQ(fromTheProgramsHeaders(delivered.back()), fromTheProgramsHeaders(plain[0]));
        // Postfix's own line says the mail came through TLS, from a client that logged in.
        EXPECT_TRUE(std::regex_search(delivered.back(), std::regex("\\(using TLSv1\\.[23] ")))
            << delivered.back();
        EXPECT_NE(delivered.back().find("with ESMTPSA"), std::string::npos) << delivered.back();
    }
    EXPECT_TRUE(postfix.queued().empty());
}

TEST_F(RelayThroughPostfix, AWrongPasswordGetsThe535PageAndNothingIsQueued) {
    RealPostfix postfix(submissionServices());
    const PasswordFile file("not the password");
    for (const auto& [relay, mode] :
         {std::pair{"localhost:587", "starttls"}, std::pair{"localhost:465", "implicit"}}) {
        SCOPED_TRACE(relay);
        std::vector<std::pair<std::string, std::string>> settings = relayTo(relay, mode, file);
        settings.emplace_back("FORMLETTER_LOG", "1");
        const ProgramRun run =
            postfix.submit(RealPostfix::formTo("webmaster@example.org"), settings);
        EXPECT_EQ(run.output, errorPage("502 Bad Gateway", waitingFor("235")));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.errorOutput.find("535 5.7.8"), std::string::npos) << run.errorOutput;
        EXPECT_EQ(run.errorOutput.find("not the password"), std::string::npos);
    }
    EXPECT_TRUE(postfix.queued().empty());
    EXPECT_TRUE(postfix.delivered().empty());
    EXPECT_EQ(postfix.log().find(": client="), std::string::npos) << postfix.log();
}

}  // namespace
