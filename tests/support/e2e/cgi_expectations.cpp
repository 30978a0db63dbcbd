/*
 * Builds the request bodies that the end-to-end tests send and the pages they expect back. Form
 * fields are an ordered list of pairs, which becomes either a URL-encoded or a multipart body; the
 * multipart form with files extends the one without. The error pages are assembled from fixed
 * text, and an operator's own page is derived from a built-in reply, so both can be compared byte
 * for byte.
 */
#include "support/e2e/cgi_expectations.hpp"

#include <gtest/gtest.h>

#include <cstdio>

std::string formBody(const FormFields& fields) {
    static const char digits[] = "0123456789ABCDEF";
    auto encode = [](const std::string& text, std::string& into) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                    (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                    c == '~';
            if (unreserved) {
                into.push_back(c);
            } else if (c == ' ') {
                // A space becomes a plus sign, as form encoding has it, so a real plus must take
                // the branch below and becomes %2B.
                into.push_back('+');
            } else {
                into.push_back('%');
                // The high four bits come first, then the low four: byte A9 gives "A" and "9". The
                // unsigned copy is needed, since a negative char would index outside the digits.
                into.push_back(digits[byte >> 4]);
                into.push_back(digits[byte & 15]);
            }
        }
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) {
            body.push_back('&');
        }
        encode(name, body);
        body.push_back('=');
        encode(value, body);
    }
    return body;
}

// Changes a copy of the form. Only the first field of that name is replaced, or removed when there
// is no value, and its place in the order is kept. A name not found is added at the end, or the
// form is returned unchanged when there is no value either.
FormFields withField(FormFields form, const std::string& name, std::optional<std::string> value) {
    for (auto field = form.begin(); field != form.end(); ++field) {
        if (field->first == name) {
            if (value) {
                field->second = *value;
            } else {
                // Erasing invalidates the iterator, so the function has to return without taking
                // another step of the loop.
                form.erase(field);
            }
            return form;
        }
    }
    if (value) {
        form.emplace_back(name, *value);
    }
    return form;
}

std::string multipartBody(const FormFields& fields, const std::string& boundary) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
        for (const char c : name) {
            // A quote or line end in a name would break the header line, so these three are
            // escaped as browsers do. The value is written raw, and must not contain the
            // boundary's delimiter line.
            body += c == '"' ? "%22" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
        }
        body += "\"\r\n\r\n" + value + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

std::string multipartBody(const FormFields& fields, const std::vector<PostedFile>& files,
                          const std::string& boundary) {
    std::string body = multipartBody(fields, boundary);
    // The delimiter is the boundary with two hyphens on each side and CR LF, hence 6 more than its
    // length: a boundary of 3 characters takes off 9.
    body.resize(body.size() - boundary.size() - 6);  // the closing delimiter goes after the files
    for (const PostedFile& file : files) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file.field +
                "\"; " + file.fileParameter + "\r\nContent-Type: " + file.type + "\r\n\r\n" +
                file.bytes + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

std::string hexOf(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        text += digits;
    }
    return text;
}

std::string errorPage(const std::string& status, const std::string& text) {
    return "Status: " + status + "\r\n" + pageAfterRedirect(text);
}

std::string pageAfterRedirect(const std::string& text) {
    return "Content-Type:text/html\r\n\r\n<html>\r\n<head>\r\n<title>Error</title>\r\n</head>\r\n"
           "<body>\r\n" +
           text + "\r\n</body>\r\n</html>\r\n";
}

// Gives the page expected when the operator's HTML replaces the built-in one: the reply's headers
// stay, and the message is cut from its body and put in for each {{message}}. A reply that is not
// an error page of the built-in form comes back unchanged, so that the test's comparison shows it.
std::string inOperatorsPage(const std::string& reply, const std::string& html) {
    const std::string bodyStart = "<body>\r\n";
    const std::size_t headerEnd = reply.find("\r\n\r\n");
    const std::size_t textStart = reply.find(bodyStart);
    // The last closing tag is taken, so a message that contains such a tag itself is not cut
    // short.
    const std::size_t textEnd = reply.rfind("\r\n</body>");
    if (!reply.starts_with("Status: ") || headerEnd == std::string::npos ||
        textStart == std::string::npos || textEnd == std::string::npos) {
        return reply;
    }
    const std::string text =
        reply.substr(textStart + bodyStart.size(), textEnd - textStart - bodyStart.size());
    std::string page = reply.substr(0, headerEnd + 4);
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html.compare(i, 11, "{{message}}") == 0) {
            page += text;
            // The placeholder has 11 characters; 10 are skipped here and the loop's own step takes
            // the last.
            i += 10;
        } else {
            // Each line feed becomes CR LF, so the HTML is expected with bare line feeds; a CR
            // already there would be doubled.
            page += html[i] == '\n' ? std::string("\r\n") : std::string(1, html[i]);
        }
    }
    return page;
}

void expectEndedByItself(const ProgramRun& run) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.killedBySignal) << "signal " << run.signal;
    EXPECT_EQ(run.errorOutput, "");
}

// This text and the two below come from macros that the build has to define.
const char* errorTextLostPreload() {
    return FORMLETTER_ERROR_TEXT_LOST;
}

const char* allocationsFailFromPreload() {
    return FORMLETTER_ALLOCATIONS_FAIL_FROM;
}

const char* sharedRuntimeProgram() {
    return FORMLETTER_SHARED_RUNTIME_PROGRAM;
}
