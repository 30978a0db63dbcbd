// The client side of one SMTP dialogue over one connection: greeting and HELO when it is
// made, the mail transaction of each message (mail/message.hpp) it is given, and QUIT at the
// end. It knows no form: a message comes to it finished. With an operator's relay the session
// speaks EHLO, starts TLS and logs in first; the form's server only ever hears the basic
// dialogue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.hpp"
#include "base/errors.hpp"
#include "mail/message.hpp"
#include "mail/relay.hpp"
#include "mail/reply_buffer.hpp"
#include "mail/smtp_defaults.hpp"
#include "net/socket.hpp"

class SocketException;

class SMTP : public Socket {
public:
    static constexpr int SMTP_PORT = mail::SMTP_PORT;
    static constexpr int REPLY_BUFFER_SIZE = 512;
    static constexpr int REPLY_TIMEOUT_MS = mail::REPLY_TIMEOUT_MS;
    static constexpr int HOST_NAME_SIZE = 260;
    // The most that the goodbye waits, for the socket to take QUIT and for the 221: the mail
    // has gone by then, and a web server may hold the visitor until the program exits.
    static constexpr int QUIT_TIMEOUT_MS = 5000;

    // Connects within the reply limit, awaits "220" and sends "HELO <local host name>",
    // awaiting "250". The name is "localhost" when the system cannot give one. Raises the
    // SocketException of the connect (its log detail names the server and the reason), or
    // SMTPException: a connect that passed the limit is "Timeout waiting for a response from
    // the SMTP server." (Failure::gatewayTimeout). No QUIT is sent then and nothing stays open.
    // `port` and `replyTimeoutMs` exist for tests; the program keeps the defaults. A
    // `greetingName` that is not empty stands for the local host name, in HELO and in
    // localName(), which the Message-ID names.
    explicit SMTP(const char* server, int port = SMTP_PORT, int replyTimeoutMs = REPLY_TIMEOUT_MS,
                  const std::string& greetingName = "");
    // Connects to the relay within the reply limit, as above, and, as its settings ask: starts TLS
    // at once (implicit), awaits "220", sends "EHLO <local host name>"; starts TLS with STARTTLS
    // and says EHLO again; keeps what the last EHLO reply says of SIZE, for send(); logs in
    // with AUTH PLAIN, or LOGIN when PLAIN is not offered. Once TLS has started, every byte
    // goes through it. When STARTTLS is not offered or TLS fails, nothing more is sent. Raises
    // the SocketException of the connect, or SMTPException: "The SMTP server does not offer
    // STARTTLS.", "The TLS connection to the SMTP server failed.", "The SMTP server offers no
    // login method we know.", "Error waiting for a 235 response from the SMTP server." (the
    // login refused), or what command() and expect() raise. No text holds the password. No
    // QUIT is sent then and nothing stays open.
    // `greetingName`, when not empty, stands for the local host name as above.
    SMTP(const Relay& relay, int replyTimeoutMs, const std::string& greetingName = "");
    // Says QUIT and disconnects if quit() has not run; any failure is put aside.
    ~SMTP() override;

    // The same two sessions, none of whose waits, the lookup and the connect included, goes
    // past `deadline`: a wait that reaches it ends as a reply that passed its limit.
    SMTP(const char* server, int port, int replyTimeoutMs, const std::string& greetingName,
         Deadline deadline);
    SMTP(const Relay& relay, int replyTimeoutMs, const std::string& greetingName,
         Deadline deadline);

    // Sends the whole text (its CR LF included), waiting at most the reply limit for the
    // socket to take each further piece, then awaits `expectedCode` unless it is null.
    // Raises SMTPException "Error sending <text> command to the SMTP server." (the text as
    // namedInError gives it), or what expect() raises.
    void command(std::string_view text, const char* expectedCode = nullptr);

    // Waits at most the reply limit, counted from the call, for the next whole reply and
    // checks that its last line carries `code`. Bytes after the reply wait for the next call.
    // Raises SMTPException "Timeout waiting for a response from the SMTP server."
    // (Failure::gatewayTimeout) or "Error waiting for a <code> response from the SMTP server."
    // (another code, a reply over 64 KiB, a closed or failed connection). A reply with
    // another code gives the error its last line as the log detail: "server said: " + line.
    void expect(const char* code);

    // Sends "QUIT", awaits "221" (each wait at most QUIT_TIMEOUT_MS), then disconnects, even
    // when the exchange failed. Sends no QUIT after a wait for the server ran out (it would
    // only wait again), nor between the 354 to DATA and the end of the message data (the
    // server would take it for message text; closing makes it discard the unfinished mail,
    // RFC 5321, section 3.3): it only disconnects then. Raises the first failure: the
    // SMTPException of the exchange, else the SocketException of the disconnect. Later calls
    // do nothing.
    void quit();

    // The name this host greeted the server with, for the Message-ID of the mail it sends.
    const std::string& localName() const noexcept { return hostName; }

    // Runs one mail transaction: MAIL FROM, RCPT TO for each recipient, DATA, the message's
    // bytes with each line's leading '.' doubled, and the end of data. When the server's EHLO
    // offered SIZE (RFC 1870), MAIL FROM says the message's size, and a message larger than a
    // limit the server gave is refused before MAIL FROM: SMTPException "The message is too
    // large for the mail server." (Failure::tooLarge). Returns when the server has accepted
    // the mail. Raises the SMTPException of the first failing step.
    void send(const mail::Message& message);

    // The text itself when it is one line of at most 100 bytes; otherwise its first line,
    // without the line end, cut at 60 bytes, and "...": an error never echoes a whole body.
    static std::string namedInError(std::string_view text);

    // The body as it goes on the wire: CR LF line ends, a '.' doubled at the start of a line,
    // and "\r\n.\r\n" after it.
    static std::string prepareForWire(std::string_view body);

private:
    using Socket::send;
    // Rethrows a connect error, the one that passed the limit as the reply time-out.
    [[noreturn]] static void raiseIfConnectTimedOut(const SocketException& error);
    // The error of every wait for the server that ran out, the connect's included:
    // "Timeout waiting for a response from the SMTP server." (Failure::gatewayTimeout).
    static SMTPException timedOut();
    // Marks the session as one that may not say QUIT, then raises timedOut().
    [[noreturn]] void giveUpWaiting();

    // The message after DATA, its lines with their dots doubled, and the end of data.
    void sendData(const mail::Message& message);
    // Sends the pieces whole and in order, gathered into as few writes as the socket allows:
    // each write is tried first, and only a socket that takes nothing is waited for, until
    // the reply limit has passed since it last took a byte. A failure names the command as the
    // `shownAs` of the piece whose bytes were going (as many as pieces).
    void sendWhole(std::span<const std::string_view> pieces,
                   std::span<const std::string_view> shownAs);
    // Sends the text whole; a failure names the command as `shownAs`.
    void sendWhole(std::string_view text, std::string_view shownAs) {
        sendWhole({&text, 1}, {&shownAs, 1});
    }
    // expect(), but a wrong code is reported as a wait for `reportedCode`.
    void expectReply(const char* code, const char* reportedCode);
    // Keeps what the latest EHLO reply says of SIZE.
    void readSizeOffer();
    // `greetingName` when it is not empty, else the system's name for this host.
    std::string localHostName(const std::string& greetingName);
    void beginTLS(const Relay& relay);
    void logIn(const Relay& relay);

    const int replyTimeoutMs;
    int waitLimitMs;  // the reply limit, or the goodbye's shorter one
    // No wait goes past it, whatever its own limit.
    const Deadline lastMoment;
    bool open = true;
    bool waitRanOut = false;  // a wait for the server passed its limit
    bool insideData = false;  // the server has said 354 and the data has not ended
    std::string hostName;     // as HELO gave it
    ReplyBuffer replies;
    std::string lastReply;        // the latest whole reply, every line, as the server sent it
    bool sizeOffered = false;     // the server's EHLO named SIZE
    std::uint64_t sizeLimit = 0;  // the most it takes; 0: it named no limit
};
