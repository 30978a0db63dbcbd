// The one error family of formletter. Every layer raises these, by value. Three places catch
// them by const reference: the request flow, which answers with them; the SMTP session (its
// commands, replies and TLS start), which turns a socket error met while it talks into its
// own; and the operator policy, which keeps an invalid relay setting to raise it later,
// once the rest of the policy can log it. The teardown of the session and of the socket
// (their destructors, quit() and disconnect()) catches whatever it meets, these included, to
// finish tearing down: only the first failure goes on, and a destructor lets none out.
#pragma once

#include <string>

// What kind of failure an error reports. The raiser says it; the request flow answers with the
// HTTP status that belongs to it (request/http_status.hpp), whatever the message says.
enum class Failure {
    badForm,          // the form is at fault: 400 Bad Request
    refused,          // an operator setting refuses the form: 403 Forbidden
    tooLarge,         // the form is larger than the operator's limits, or the mail larger than
                      // the mail server takes: 413 Content Too Large
    unsupportedType,  // the form's content is of a type not taken: 415 Unsupported Media Type
    tooMany,          // the visitor or the site has sent as many forms as a rate limit lets
                      // through in its window: 429 Too Many Requests, with Retry-After
    badGateway,       // the mail server cannot be resolved or reached, refuses or closes: 502
    gatewayTimeout,   // the mail server did not answer in time: 504 Gateway Timeout
    internal,         // a fault of this host or program: 500 Internal Server Error
};

// What a later try of the same step may bring, as the raiser can tell: the spool keeps a mail
// whose hand-over may pass later, and the delivery command gives up on one that was refused.
enum class Later {
    unknown,  // nothing tells: the fault is neither the server's reach nor its reply code
    mayPass,  // the server could not be reached or did not answer in time, or replied 4xx
    refused,  // the server replied 5xx: the same try gets the same answer
};

// The root of all errors: holds one message text, or none, the kind of failure, and an
// optional detail for the operator's log that never reaches the page.
// Copying copies the texts; a copy that cannot get memory holds no text.
class Exception {
public:
    Exception() noexcept = default;
    Exception(const Exception& other) noexcept;
    Exception& operator=(const Exception& other) noexcept;
    virtual ~Exception();

    // The text held, or null when none is held. The error keeps ownership.
    const char* getMessage() const noexcept;

    // Replaces the text with a copy of `text`. When memory runs out the error holds no text;
    // nothing is raised.
    void setMessage(const char* text) noexcept;

    // A new Exception reports an internal failure; each child sets its own.
    Failure failure() const noexcept { return kind; }

    // What a later try may bring; Later::unknown unless the raiser said otherwise.
    Later later() const noexcept { return outlook; }
    void setLater(Later value) noexcept { outlook = value; }

    // The seconds after which a refused try may pass, for the answer's Retry-After; 0 when the
    // raiser cannot tell, and the answer then has no such line.
    long retryAfterSeconds() const noexcept { return retryAfter; }
    void setRetryAfterSeconds(long seconds) noexcept { retryAfter = seconds; }

    // What the operator's log adds in brackets after the message, for example
    // "server said: 550 5.7.1 Relaying denied"; null when there is none. It may hold any
    // byte: the log writer makes it safe. Never shown to the visitor.
    const char* logDetail() const noexcept;
    // Replaces the detail with a copy of `text` (null: none). Out of memory: none, silently.
    void setLogDetail(const char* text) noexcept;
    // The message, or `otherwise` when none is held, and the log detail in brackets after it
    // when there is one, as a log line or a kept record gives a failure's reason. Raises only
    // std::bad_alloc.
    std::string reasonText(const char* otherwise = "") const;

protected:
    explicit Exception(Failure failure) noexcept : kind(failure) {}
    // Holds `prefix` followed by `inner`, taken literally: a '%' in either means nothing.
    void setPrefixedMessage(const char* prefix, const char* inner) noexcept;

private:
    char* message = nullptr;
    char* detail = nullptr;
    Failure kind = Failure::internal;
    Later outlook = Later::unknown;
    long retryAfter = 0;
};

// An error of the CGI gateway: "A CGI error happened: " + inner text. By default the form is
// at fault; an operator's refusal or the size limits say so.
class CGIException : public Exception {
public:
    explicit CGIException(const char* inner, Failure failure = Failure::badForm) noexcept;
};

// An error of the mail session: "A SMTP error happened: " + inner text. By default the server
// is at fault; a reply time-out or an address the form gave says so.
class SMTPException : public Exception {
public:
    explicit SMTPException(const char* inner, Failure failure = Failure::badGateway) noexcept;
};

// An error of the network transport: "A Socket error happened: " + inner text. By default
// the server could not be reached; a fault of this host's own socket library says so.
class SocketException : public Exception {
public:
    explicit SocketException(const char* inner, Failure failure = Failure::badGateway) noexcept;
};
