// The bounded name lookup against resolvers that the test makes: each case runs in a child
// process with a mount namespace of its own, /etc/resolv.conf and /etc/hosts bound over with
// the case's files, inside the private network namespace that this program runs in, where the
// "servers" are sockets on loopback.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "net/platform.hpp"
#include "net/socket.hpp"
#include "support/e2e/silent_name_server.hpp"
#include "support/temp_folder.hpp"

namespace {

const char* nameOf(platform::Lookup outcome) {
    switch (outcome) {
        case platform::Lookup::found:
            return "found";
        case platform::Lookup::notFound:
            return "not found";
        case platform::Lookup::timedOut:
            return "timed out";
        case platform::Lookup::failed:
            return "failed";
    }
    return "?";
}

const char* nameOf(Failure failure) {
    switch (failure) {
        case Failure::badGateway:
            return "bad gateway";
        case Failure::gatewayTimeout:
            return "gateway timeout";
        default:
            return "another failure";
    }
}

// What a lookup of "mail.example.org" within limitMs gave, and what a connect to it on port
// 25 within the same limit raised: "timed out, gateway timeout: mail.example.org port 25:
// lookup time-out".
std::string lookUpAndConnect(int limitMs) {
    platform::Addresses found;
    const platform::Lookup outcome =
        platform::resolveAllAddresses("mail.example.org", 25, found, limitMs);
    std::string said = nameOf(outcome);
    if (outcome == platform::Lookup::found) {
        for (int i = 0; i < found.count; ++i) {
            char text[64];
            platform::addressText(found.list[i], text, sizeof text);
            said += std::string(" ") + text;
        }
        return said;
    }
    try {
        SocketLibrary library;
        library.close(library.connect(25, "mail.example.org", limitMs));
        return said + ", connected";
    } catch (const SocketException& error) {
        const char* detail = error.logDetail();
        return said + ", " + nameOf(error.failure()) + ": " + (detail ? detail : "");
    }
}

// Runs lookUpAndConnect in a child whose /etc/resolv.conf and /etc/hosts are these texts, and
// gives what it said; a text that begins with "skip: " when the system allows no namespace.
std::string inChildWith(const std::string& resolvConf, const std::string& hosts, int limitMs) {
    TempFolder folder;
    const std::string resolvFile = (folder.path / "resolv.conf").string();
    const std::string hostsFile = (folder.path / "hosts").string();
    std::ofstream(resolvFile) << resolvConf;
    std::ofstream(hostsFile) << hosts;
    int channel[2];
    if (::pipe(channel) != 0) {
        return "skip: no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string said;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(resolvFile.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            said = std::string("skip: no mount namespace: ") + std::strerror(errno);
        } else {
            said = lookUpAndConnect(limitMs);
        }
        const ssize_t ignored = ::write(channel[1], said.data(), said.size());
        static_cast<void>(ignored);
        // At once: a lookup that was given up on may still run on its thread.
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child < 0 ? "skip: no child" : said;
}

struct LookupCase {
    const char* resolver;
    const char* resolvConf;
    const char* hosts;
    int limitMs;
    const char* said;
};

}  // namespace

TEST(NameLookup, EndsAsTheResolverSaysOrAsATimeOutAtTheLimit) {
    // Two servers that never answer would hold glibc's resolver for 2 tries of 5 seconds
    // each, and then say "no such host"; within the limit it is a time-out instead.
    const SilentNameServer first("127.0.0.1");
    const SilentNameServer second("127.0.0.2");
    ASSERT_TRUE(first.isBound() && second.isBound());
    const LookupCase cases[] = {
        {"two servers that never answer", "nameserver 127.0.0.1\nnameserver 127.0.0.2\n", "", 300,
         "timed out, gateway timeout: mail.example.org port 25: lookup time-out"},
        {"a server that is not there", "nameserver 127.0.0.3\n", "", 10000,
         "not found, bad gateway: mail.example.org port 25: no such host"},
        {"the hosts file", "nameserver 127.0.0.1\n", "127.0.0.9 mail.example.org\n", 10000,
         "found 127.0.0.9"},
        {"the hosts file, without limit", "nameserver 127.0.0.1\n", "127.0.0.9 mail.example.org\n",
         -1, "found 127.0.0.9"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.resolver);
        const std::string said = inChildWith(c.resolvConf, c.hosts, c.limitMs);
        if (said.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << said;
        }
        EXPECT_EQ(said, c.said);
    }
}
