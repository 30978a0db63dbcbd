// The program reaches a server through each form of its host: an IPv6 literal in brackets
// (the form's SMTP field, the relay setting), a name that resolves to ::1 alone, and a name of
// two addresses whose first refuses or never answers, where the second takes the mail within
// the request's time. The names come from an /etc/hosts of the test's own; the servers listen
// on loopback in the private network namespace. When every address fails, the page is as
// before and the log line names each address with its reason.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/full_listener.hpp"
#include "support/e2e/private_hosts.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"

namespace {

using peer_socket::Loopback;

const FormFields wholeForm = {{"To", "to@example.org"},
                              {"From", "from@example.org"},
                              {"Subject", "Hello"},
                              {"File", "/thanks.html"},
                              {"Message", "Hi"}};
const std::string thanks = "Location: /thanks.html\r\n\r\n";

// six.test has ::1 alone; two.test has ::1 and 127.0.0.1, which the resolver gives in that
// order (RFC 6724 ranks ::1 first), whichever the file names first.
const char* const hostsText =
    "127.0.0.1 localhost\n"
    "127.0.0.1 two.test\n"
    "::1 two.test\n"
    "::1 six.test\n";

ProgramRun runWith(const FormFields& form, std::vector<std::pair<std::string, std::string>> env) {
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    env.emplace_back("FORMLETTER_LOG", "1");
    request.environment = std::move(env);
    return runProgram(request);
}

}  // namespace

TEST(EveryAddress, AServerOnIpv6LoopbackAloneTakesTheMailByEachFormOfItsHost) {
    const PrivateHosts hosts(hostsText);
    if (!hosts.active()) {
        GTEST_SKIP() << hosts.whyNot();
    }
    const struct {
        const char* what;
        const char* smtpField;  // null: through the relay
        bool listed;            // FORMLETTER_SMTP_HOSTS names the field as written
    } cases[] = {
        {"the form's field in brackets", "[::1]", false},
        {"the form's field in brackets, listed as written", "[::1]", true},
        {"a name that resolves to ::1 alone", "six.test", false},
        {"the relay setting in brackets with a port", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(PeerScript::acceptingEverything(), c.smtpField ? 25 : 0, Loopback::ipv6);
        std::vector<std::pair<std::string, std::string>> env;
        FormFields form = wholeForm;
        if (c.smtpField) {
            form = withField(form, "SMTP", c.smtpField);
        } else {
            env = {{"FORMLETTER_RELAY", "[::1]:" + std::to_string(peer.port())},
                   {"FORMLETTER_RELAY_TLS", "none"}};
        }
        if (c.listed) {
            env.emplace_back("FORMLETTER_SMTP_HOSTS", "mail.example.org, [::1]");
        }
        const ProgramRun run = runWith(form, env);
        EXPECT_EQ(run.output, thanks) << run.errorOutput;
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(peer.received().find("MAIL FROM: <from@example.org>\r\n"), std::string::npos);
    }
}

TEST(EveryAddress, AnIpv6AddressWithoutBracketsIsNoHostAndAListedOneMustMatchAsWritten) {
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25, Loopback::ipv6);
    const ProgramRun bare = runWith(withField(wholeForm, "SMTP", "::1"), {});
    EXPECT_EQ(bare.output, errorPage("502 Bad Gateway", socketError("Getting server address.")));
    EXPECT_NE(bare.errorOutput.find("(::1 port 25: no such host)\n"), std::string::npos)
        << bare.errorOutput;
    // "[0::1]" is the same address, but not as the list writes it.
    const ProgramRun unlisted =
        runWith(withField(wholeForm, "SMTP", "[0::1]"), {{"FORMLETTER_SMTP_HOSTS", "[::1]"}});
    EXPECT_EQ(unlisted.output, errorPage("403 Forbidden", cgiError("Server not allowed.")));
    EXPECT_FALSE(peer.wasConnected());
}

TEST(EveryAddress, WhenTheFirstAddressRefusesOrNeverAnswersTheSecondTakesTheMail) {
    const PrivateHosts hosts(hostsText);
    if (!hosts.active()) {
        GTEST_SKIP() << hosts.whyNot();
    }
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "::1 never answers" : "::1 refuses");
        // Nothing on [::1]:25 refuses; a full listener there drops the SYNs.
        std::unique_ptr<FullListener> full;
        if (silent) {
            full = std::make_unique<FullListener>(25, Loopback::ipv6);
        }
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        // A short request: the silent address gets half of it, the second the rest.
        const ProgramRun run =
            runWith(withField(wholeForm, "SMTP", "two.test"), {{"FORMLETTER_TIMEOUT", "9"}});
        EXPECT_EQ(run.output, thanks) << run.errorOutput;
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(peer.received().find("MAIL FROM: <from@example.org>\r\n"), std::string::npos);
    }
}

TEST(EveryAddress, WhenEveryAddressFailsThePageIsAsBeforeAndTheLogNamesEachOne) {
    const PrivateHosts hosts(hostsText);
    if (!hosts.active()) {
        GTEST_SKIP() << hosts.whyNot();
    }
    const ProgramRun run = runWith(withField(wholeForm, "SMTP", "two.test"), {});
    EXPECT_EQ(run.output,
              errorPage("502 Bad Gateway", socketError("Connecting to just created socket.")));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errorOutput.find("(two.test port 25: ::1 refused, 127.0.0.1 refused)\n"),
              std::string::npos)
        << run.errorOutput;
}
