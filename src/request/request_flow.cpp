#include "request/request_flow.hpp"

#include <cstring>
#include <string>

#include "cgi/form.hpp"
#include "cgi/reply.hpp"
#include "cgi/text_stream.hpp"
#include "request/errors.hpp"
#include "request/policy.hpp"

namespace {

const char* const reservedFields[] = {"Subject", "File",   "SMTP",    "To",
                                      "From",    "ToName", "FromName"};

const char* const unknownErrorText = "An unkown error has happened.";

// One line of the body for each visitor field, in form order; steering fields leave no trace.
std::string visitorFields(const CGI& form) {
    // Sized first: growing as it goes, a large value and the line end after it would be
    // copied into a fresh buffer of twice the size.
    std::size_t size = 0;
    for (int i = 0; i < form.count(); ++i) {
        if (!isReservedField(form.nameAt(i))) {
            size += std::strlen(form.nameAt(i)) + 2 + std::strlen(form.valueAt(i)) + 2;
        }
    }
    std::string body;
    body.reserve(size);
    for (int i = 0; i < form.count(); ++i) {
        const char* name = form.nameAt(i);
        if (isReservedField(name)) {
            continue;
        }
        body += name;
        body += ": ";
        body += form.valueAt(i);
        body += "\n\n";
    }
    return body;
}

// The steps run in this order so that a form with several faults reports the first one.
// Leaving this scope on an error tears down the body, the session (QUIT) and the form, in
// that order, before the caller writes the page. `redirected` tells the caller that the
// redirect, and with it the status, has gone out.
void mailForm(const RequestContext& context, bool& redirected) {
    CGI form(context.contentLength, context.input, context.contentType);
    const OperatorPolicy policy(context.setting);
    const char* server = form.value("SMTP");
    policy.checkServer(server);
    SMTP session(server, context.smtpPort, context.replyTimeoutMs);
    std::string body = visitorFields(form);
    const char* recipient = form.value("To");
    policy.checkRecipient(recipient);
    session.setTo(recipient);
    session.setFrom(form.value("From"));
    session.setSubject(form.value("Subject"));
    session.setBody(std::move(body), BODY_WRAP_WIDTH);
    if (form.contains("ToName")) {
        session.setToName(form.value("ToName"));
    }
    if (form.contains("FromName")) {
        session.setFromName(form.value("FromName"));
    }
    // A missing "File" is left to its own step, after the mail, as it always was.
    if (form.contains("File")) {
        policy.checkRedirect(form.value("File"));
    }
    session.send();
    writeRedirect(context.output, form.value("File"));
    redirected = true;
    // Closed here and not in the destructor, so that a failed goodbye still reaches the page.
    session.quit();
}

// After a redirect the web server has its status already: the page then carries none.
void writeErrorPage(TextOutput& output, const char* message, Failure failure,
                    bool redirected) noexcept {
    writePage(output, "Error", message != nullptr ? message : unknownErrorText, true,
              redirected ? nullptr : statusLineOf(failure));
}

}  // namespace

bool isReservedField(const char* name) noexcept {
    for (const char* reserved : reservedFields) {
        if (std::strcmp(name, reserved) == 0) {
            return true;
        }
    }
    return false;
}

int serveRequest(const RequestContext& context) noexcept {
    bool redirected = false;
    try {
        mailForm(context, redirected);
        return 0;
    } catch (const Exception& error) {
        writeErrorPage(context.output, error.getMessage(), error.failure(), redirected);
    } catch (...) {
        writeErrorPage(context.output, nullptr, Failure::internal, redirected);
    }
    return 1;
}
