// The run of one request: read the form, mail the visitor's fields through the server the
// form names, and answer the browser with a redirect or the error page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.hpp"
#include "mail/smtp_defaults.hpp"
#include "settings/policy.hpp"

class TextInput;
class TextOutput;

// True for the seven steering fields, which never go into the mail body: "Subject", "File",
// "SMTP", "To", "From", "ToName" and "FromName", compared whole and case-sensitively.
bool isReservedField(const char* name) noexcept;

// True when the request method is OPTIONS: with FORMLETTER_ORIGINS set, a CORS preflight.
bool isPreflight(const char* method) noexcept;

// What one request is served from. The program fills it from its process; tests and tools
// may point it elsewhere.
struct RequestContext {
    const char* contentLength;  // the CONTENT_LENGTH text, or null when it is absent
    TextInput& input;
    TextOutput& output;
    int smtpPort = mail::SMTP_PORT;
    int replyTimeoutMs = mail::REPLY_TIMEOUT_MS;
    // Where the operator's settings (settings/policy.hpp) are looked up; empty: none are set.
    SettingLookup setting = nullptr;
    // The names of the FORMLETTER_* variables that are set, whatever their value, so that a
    // name that is no setting is refused (settings/known_settings.hpp).
    std::vector<std::string> settingNames = {};
    // The CONTENT_TYPE text, or null when it is absent: it tells how the body is encoded.
    const char* contentType = nullptr;
    // The HTTP_ACCEPT text, or null: a script that asks for JSON only gets a JSON answer.
    const char* accept = nullptr;
    // Takes each line of the operator's log, line feed included (the program writes them to
    // standard error); empty: the lines are dropped. Only called when FORMLETTER_LOG asks.
    std::function<void(std::string_view line)> errorLog = nullptr;
    // REQUEST_METHOD, HTTP_ORIGIN, HTTP_REFERER and HTTP_ACCESS_CONTROL_REQUEST_HEADERS, or
    // null when absent: with FORMLETTER_ORIGINS set, which site's page posts, and what a
    // preflight asks for.
    const char* method = nullptr;
    // QUERY_STRING, or null: "challenge" asks for a proof-of-work challenge.
    const char* query = nullptr;
    const char* origin = nullptr;
    const char* referer = nullptr;
    const char* requestedHeaders = nullptr;
    // REMOTE_ADDR, or null: the visitor's address, which the CAPTCHA check passes on and each
    // log line names.
    const char* remoteAddress = nullptr;
    // Whether each log line carries the program's own time: where the web server writes the
    // lines as they come, with none of its own. Asked only when a line is written; null: no.
    bool (*logsTime)() = nullptr;
    // When the request began: FORMLETTER_TIMEOUT counts from here, and every step of the
    // request waits at most what is left of it (OperatorPolicy::stepsDeadline).
    Deadline::Clock::time_point began = Deadline::Clock::now();
};

// Serves one request and returns the exit status: 0 after a mailed form and its redirect, or
// after the same redirect for a form that filled in a trap field (nothing is mailed then),
// 1 after the error page. When the Accept header asks for JSON only, {"ok":true} stands for
// the redirect and {"ok":false,"error":...} for the page. With FORMLETTER_LOG set to 1, each error
// page and each filled trap gives exactly one line to the log. With FORMLETTER_ORIGINS set, a
// request from an origin that is not listed gets the error page before its form is read, an
// allowed OPTIONS request gets the preflight's answer (exit status 0) and nothing else, and
// every answer to an allowed origin carries its CORS lines (cgi/cors.hpp). With the
// proof-of-work check on (FORMLETTER_POW_KEY_FILE), a GET whose query is "challenge" gets a
// new challenge (exit status 0), whatever its origin, and every form must carry a solution
// (checks/proof_of_work.hpp), which never goes into the mail. Never raises.
int serveRequest(const RequestContext& context) noexcept;
