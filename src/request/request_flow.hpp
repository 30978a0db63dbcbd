// The run of one request: read the form, mail the visitor's fields through the server the
// form names, and answer the browser with a redirect or the error page.
#pragma once

#include "mail/smtp_session.hpp"
#include "request/policy.hpp"

class TextInput;
class TextOutput;

// The width at which the mail body is wrapped.
inline constexpr int BODY_WRAP_WIDTH = 74;

// True for the seven steering fields, which never go into the mail body: "Subject", "File",
// "SMTP", "To", "From", "ToName" and "FromName", compared whole and case-sensitively.
bool isReservedField(const char* name) noexcept;

// What one request is served from. The program fills it from its process; tests and tools
// may point it elsewhere.
struct RequestContext {
    const char* contentLength;  // the CONTENT_LENGTH text, or null when it is absent
    TextInput& input;
    TextOutput& output;
    int smtpPort = SMTP::SMTP_PORT;
    int replyTimeoutMs = SMTP::REPLY_TIMEOUT_MS;
    // Where the operator's settings (request/policy.hpp) are looked up; empty: none are set.
    SettingLookup setting = nullptr;
    // The CONTENT_TYPE text, or null when it is absent: it tells how the body is encoded.
    const char* contentType = nullptr;
};

// Serves one request and returns the exit status: 0 after a mailed form and its redirect,
// 1 after the error page. Never raises.
int serveRequest(const RequestContext& context) noexcept;
