// The one error family of formletter. Every layer raises these, by value, and only the
// request flow and the SMTP session catch them (by const reference).
#pragma once

// The root of all errors: holds one message text, or none.
// Copying copies the text; a copy that cannot get memory holds no text.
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

protected:
    // Holds `prefix` followed by `inner`, taken literally: a '%' in either means nothing.
    void setPrefixedMessage(const char* prefix, const char* inner) noexcept;

private:
    char* message = nullptr;
};

// An error of the CGI gateway: "A CGI error happened: " + inner text.
class CGIException : public Exception {
public:
    explicit CGIException(const char* inner) noexcept;
};

// An error of the mail session: "A SMTP error happened: " + inner text.
class SMTPException : public Exception {
public:
    explicit SMTPException(const char* inner) noexcept;
};

// An error of the network transport: "A Socket error happened: " + inner text.
class SocketException : public Exception {
public:
    explicit SocketException(const char* inner) noexcept;
};
