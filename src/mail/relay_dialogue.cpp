// The dialogue with an operator's relay before the mail transaction: EHLO and what it
// offers (STARTTLS, SIZE, the login methods), TLS and the login.
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/text.hpp"
#include "mail/smtp_session.hpp"

namespace {

// Calls `use` with the words of each line of an EHLO reply, the code and its separator left
// out; `use` returns true to stop.
template <typename Use>
bool anyLine(std::string_view reply, Use use) {
    while (!reply.empty()) {
        const std::size_t end = reply.find('\n');
        std::string_view line = reply.substr(0, end);
        reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
        line = line.size() > 4 ? line.substr(4) : std::string_view();
        std::vector<std::string_view> words;
        anyWord(line, isAsciiSpace, [&words](std::string_view word) {
            words.push_back(word);
            return false;
        });
        if (!words.empty() && use(words)) {
            return true;
        }
    }
    return false;
}

bool offersExtension(std::string_view reply, std::string_view keyword) {
    return anyLine(reply, [keyword](const std::vector<std::string_view>& words) {
        return equalIgnoringCase(words.front(), keyword);
    });
}

// "AUTH PLAIN LOGIN", and the older "AUTH=PLAIN LOGIN" that some servers still send.
bool offersLogin(std::string_view reply, std::string_view mechanism) {
    return anyLine(reply, [mechanism](const std::vector<std::string_view>& words) {
        std::string_view first = words.front();
        if (first.size() > 5 && equalIgnoringCase(first.substr(0, 5), "AUTH=")) {
            if (equalIgnoringCase(first.substr(5), mechanism)) {
                return true;
            }
        } else if (!equalIgnoringCase(first, "AUTH")) {
            return false;
        }
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (equalIgnoringCase(words[i], mechanism)) {
                return true;
            }
        }
        return false;
    });
}

// A credential, once sent, leaves no copy behind in freed memory.
class Secret {
public:
    explicit Secret(std::string text) : text(std::move(text)) {}
    ~Secret() {
        volatile char* bytes = text.data();
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes[i] = '\0';
        }
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const std::string& line() const noexcept { return text; }

private:
    std::string text;
};

// The command line `start`, the base64 form of `bytes` and CRLF, written into one allocation
// of its final size, so that no copy of the credential is left behind as the line grows.
Secret credentialLine(std::string_view start, std::string_view bytes) {
    std::string line;
    line.reserve(start.size() + base64::encodedLength(bytes.size()) + 2);
    line += start;
    base64::append(line, bytes);
    line += "\r\n";
    return Secret(std::move(line));
}

}  // namespace

SMTP::SMTP(const Relay& relay, int replyTimeoutMs, const std::string& greetingName)
    : SMTP(relay, replyTimeoutMs, greetingName, Deadline()) {}

SMTP::SMTP(const Relay& relay, int replyTimeoutMs, const std::string& greetingName,
           Deadline deadline) try
    : Socket(relay.host.c_str(), relay.port, deadline.limitOf(replyTimeoutMs)),
      replyTimeoutMs(replyTimeoutMs),
      waitLimitMs(replyTimeoutMs),
      lastMoment(deadline) {
    if (relay.security == Relay::Security::implicitTLS) {
        beginTLS(relay);
    }
    expect("220");
    hostName = localHostName(greetingName);
    const std::string ehlo = "EHLO " + hostName + "\r\n";
    command(ehlo, "250");
    if (relay.security == Relay::Security::startTLS) {
        if (!offersExtension(lastReply, "STARTTLS")) {
            throw SMTPException("The SMTP server does not offer STARTTLS.");
        }
        command("STARTTLS\r\n", "220");
        // Bytes that came after the 220 were sent before TLS, where anyone on the way could
        // have put them; they must not pass for the server's answers inside it.
        if (replies.size() != 0) {
            SMTPException error("The TLS connection to the SMTP server failed.");
            error.setLogDetail("TLS: the server sent more after its 220 to STARTTLS");
            throw error;
        }
        beginTLS(relay);
        // What the server offers is asked again inside TLS; the earlier answer is forgotten.
        command(ehlo, "250");
    }
    readSizeOffer();
    if (!relay.user.empty()) {
        logIn(relay);
    }
} catch (const SocketException& error) {
    raiseIfConnectTimedOut(error);
}

// "SIZE 10240000", or "SIZE" alone (or with a figure we cannot read), which names no limit.
void SMTP::readSizeOffer() {
    sizeOffered = false;
    sizeLimit = 0;
    anyLine(lastReply, [this](const std::vector<std::string_view>& words) {
        if (!equalIgnoringCase(words.front(), "SIZE")) {
            return false;
        }
        sizeOffered = true;
        if (words.size() > 1) {
            const LeadingDecimal limit = leadingDecimal(words[1]);
            sizeLimit = limit.digits == words[1].size() ? limit.value : 0;
        }
        return true;
    });
}

void SMTP::beginTLS(const Relay& relay) {
    bool started = false;
    try {
        started =
            startTLS(relay.host.c_str(), relay.caFile.empty() ? nullptr : relay.caFile.c_str(),
                     replyTimeoutMs, lastMoment);
    } catch (const SocketException&) {
        SMTPException error("The TLS connection to the SMTP server failed.");
        const std::string detail = "TLS: " + tlsFailure();
        error.setLogDetail(detail.c_str());
        throw error;
    }
    if (!started) {
        throw timedOut();
    }
}

void SMTP::logIn(const Relay& relay) {
    // A password goes only through TLS; the settings allow no other way, and this holds it.
    if (!usesTLS()) {
        throw SMTPException(Relay::SETTINGS_INVALID, Failure::internal);
    }
    if (offersLogin(lastReply, "PLAIN")) {
        const Secret credentials(std::string(1, '\0') + relay.user + '\0' + relay.password);
        const Secret line = credentialLine("AUTH PLAIN ", credentials.line());
        sendWhole(line.line(), "AUTH PLAIN");
        expect("235");
        return;
    }
    if (offersLogin(lastReply, "LOGIN")) {
        // Each step of the login is one exchange; a refusal at any of them is the refused login.
        sendWhole("AUTH LOGIN\r\n", "AUTH LOGIN");
        expectReply("334", "235");
        sendWhole(credentialLine("", relay.user).line(), "AUTH LOGIN");
        expectReply("334", "235");
        const Secret password = credentialLine("", relay.password);
        sendWhole(password.line(), "AUTH LOGIN");
        expect("235");
        return;
    }
    throw SMTPException("The SMTP server offers no login method we know.");
}
