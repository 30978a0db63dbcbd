#include "mail/smtp_session.hpp"

#include <algorithm>
#include <chrono>
#include <climits>

#include "base/errors.hpp"
#include "base/teardown.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void raiseWaitingFor(const char* code, std::string_view reply = {}) {
    std::string text = "Error waiting for a ";
    text += code;
    text += " response from the SMTP server.";
    SMTPException error(text.c_str());
    if (!reply.empty()) {
        const std::string detail = "server said: " + std::string(reply);
        error.setLogDetail(detail.c_str());
    }
    throw error;
}

}  // namespace

SMTP::SMTP(const char* server, int port, int replyTimeoutMs, const std::string& greetingName)
    : SMTP(server, port, replyTimeoutMs, greetingName, Deadline()) {}

SMTP::SMTP(const char* server, int port, int replyTimeoutMs, const std::string& greetingName,
           Deadline deadline) try
    : Socket(server, port, deadline.limitOf(replyTimeoutMs)),
      replyTimeoutMs(replyTimeoutMs),
      waitLimitMs(replyTimeoutMs),
      lastMoment(deadline) {
    expect("220");
    hostName = localHostName(greetingName);
    command("HELO " + hostName + "\r\n", "250");
} catch (const SocketException& error) {
    raiseIfConnectTimedOut(error);
}

void SMTP::raiseIfConnectTimedOut(const SocketException& error) {
    if (error.failure() != Failure::gatewayTimeout) {
        // The bare throw passes on the exception being handled, so this function may be called
        // only from inside a catch block.
        throw;
    }
    SMTPException timeout = timedOut();
    timeout.setLogDetail(error.logDetail());
    throw timeout;
}

void SMTP::giveUpWaiting() {
    waitRanOut = true;
    throw timedOut();
}

SMTPException SMTP::timedOut() {
    return SMTPException("Timeout waiting for a response from the SMTP server.",
                         Failure::gatewayTimeout);
}

std::string SMTP::localHostName(const std::string& greetingName) {
    if (!greetingName.empty()) {
        return greetingName;
    }
    char name[HOST_NAME_SIZE] = {};
    return getHostName(name, HOST_NAME_SIZE) && name[0] != '\0' ? name : "localhost";
}

SMTP::~SMTP() {
    settingAnyFailureAside([this] { quit(); });
}

void SMTP::command(std::string_view text, const char* expectedCode) {
    sendWhole(text, text);
    if (expectedCode != nullptr) {
        expect(expectedCode);
    }
}

void SMTP::sendWhole(std::span<const std::string_view> pieces,
                     std::span<const std::string_view> shownAs) {
    std::vector<platform::Piece> left;
    left.reserve(pieces.size());
    for (const std::string_view piece : pieces) {
        left.push_back({piece.data(), piece.size()});
    }
    std::size_t first = 0;  // the piece whose bytes go next
    // The limit runs from the last byte the socket took, not from each wait: a socket that
    // says it is writable and then takes nothing (as under the system's memory pressure)
    // must not hold the session without end.
    Clock::time_point lastTaken = Clock::now();
    try {
        for (;;) {
            while (first < left.size() && left[first].size == 0) {
                ++first;
            }
            if (first == left.size()) {
                return;
            }
            std::size_t sent = sendSome(left.data() + first, left.size() - first);
            if (sent > 0) {
                lastTaken = Clock::now();
            } else {
                const auto limit = std::chrono::milliseconds(waitLimitMs);
                const int remaining =
                    Deadline(lastTaken + limit).earlier(lastMoment).millisecondsLeft();
                if (remaining <= 0 || !waitWritable(remaining)) {
                    waitRanOut = true;
                    throw SocketException("Waiting for sending data.");
                }
            }
            for (std::size_t i = first; sent > 0; ++i) {
                const std::size_t taken = std::min(sent, left[i].size);
                left[i].data += taken;
                left[i].size -= taken;
                sent -= taken;
            }
        }
    } catch (const SocketException&) {
        std::string message = "Error sending ";
        message += namedInError(shownAs[first]);
        message += " command to the SMTP server.";
        throw SMTPException(message.c_str());
    }
}

std::string SMTP::namedInError(std::string_view text) {
    constexpr std::size_t mostNamedWhole = 100;
    constexpr std::size_t mostOfFirstLine = 60;
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n"), text.size());
    std::size_t nextLine = lineEnd;
    if (nextLine < text.size()) {
        nextLine += text.substr(nextLine, 2) == "\r\n" ? 2 : 1;
    }
    // "QUIT\r\n" has its line end at 4 and its next line at 6, the size of the text, so it is
    // returned whole, line end included. Text after the first line end, or more than 100 bytes,
    // leads to the shortened form.
    if (text.size() <= mostNamedWhole && nextLine == text.size()) {
        return std::string(text);
    }
    return std::string(text.substr(0, std::min(lineEnd, mostOfFirstLine))) + "...";
}

void SMTP::expect(const char* code) {
    expectReply(code, code);
}

void SMTP::expectReply(const char* code, const char* reportedCode) {
    const Clock::time_point deadline =
        std::min(Clock::now() + std::chrono::milliseconds(waitLimitMs), lastMoment.at());
    for (;;) {
        switch (replies.state()) {
            case ReplyBuffer::State::complete: {
                lastReply = replies.reply();
                if (replies.replyHasCode(code)) {
                    replies.dropReply();
                    return;
                }
                // The refusal is dropped too: the next command awaits a reply of its own.
                const std::string refusal(replies.lastLine());
                replies.dropReply();
                raiseWaitingFor(reportedCode, refusal);
            }
            case ReplyBuffer::State::tooLarge:
                raiseWaitingFor(reportedCode);
            case ReplyBuffer::State::incomplete:
                break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            giveUpWaiting();
        }
        char chunk[REPLY_BUFFER_SIZE];
        int got = 0;
        try {
            got = receiveAvailable(chunk, REPLY_BUFFER_SIZE, static_cast<int>(left.count()));
        } catch (const SocketException&) {
            raiseWaitingFor(reportedCode);
        }
        if (got == 0) {
            giveUpWaiting();
        }
        replies.append(chunk, static_cast<std::size_t>(got));
    }
}

void SMTP::quit() {
    if (!open) {
        return;
    }
    // Cleared before anything that can throw, so that the destructor does not start a second
    // goodbye after a failed one.
    open = false;
    if (waitRanOut || insideData) {
        disconnect();
        return;
    }
    // The smaller value wins: 60000 becomes 5000, while a session made with a limit of 1000 keeps
    // it.
    waitLimitMs = std::min(waitLimitMs, QUIT_TIMEOUT_MS);
    thenAlways([this] { command("QUIT\r\n", "221"); }, [this] { disconnect(); });
}
