// The built program posted the same form URL-encoded and as multipart/form-data, the way
// browsers send each, against a real SMTP server: the mails must be the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/message_id_hidden.hpp"

namespace {

// Every kind of value a visitor types: a textarea's CR LF, byte 26 (which a text-mode read
// would take as the end), non-ASCII, a name with a '"', an empty field, a repeated one.
const FormFields form = {
    {"SMTP", "127.0.0.1"},
    {"To", "to@example.org"},
    {"From", "ann@example.org"},
    {"Subject",
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"Name", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m"},
    {"Message", "one\r\n.two\r\n\r\nthree \x1a four\r\n"},
    {"say \"hi\"", "quoted"},
    {"Empty", ""},
    {"Topic", "first"},
    {"Topic", "second"},
    {"File", "/thanks.html"},
};

const std::string chromium = "----WebKitFormBoundaryq3Lx7TQmUuXkVZ1a";
const std::string firefox = "----geckoformboundary5c1d8f2b9e7a4f3c6d0e1b2a3c4d5e6f";

// A file input that nobody filled, as Chromium sends it, before the closing delimiter.
std::string withEmptyFileInput(const std::string& body, const std::string& boundary) {
    const std::string closing = "--" + boundary + "--\r\n";
    return body.substr(0, body.size() - closing.size()) + "--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"Upload\"; filename=\"\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n\r\n" +
           closing;
}

ProgramRequest posting(const std::string& body, const std::string& contentType) {
    ProgramRequest request = ProgramRequest::posting(body);
    request.environment.emplace_back("CONTENT_TYPE", contentType);
    return request;
}

}  // namespace

TEST(FormEncodings, EitherEncodingMailsTheSameBytes) {
    struct Case {
        const char* what;
        ProgramRequest request;
    };
    const Case cases[] = {
        {"URL-encoded", ProgramRequest::posting(formBody(form))},
        {"multipart as Chromium sends it",
         posting(withEmptyFileInput(multipartBody(form, chromium), chromium),
                 "multipart/form-data; boundary=" + chromium)},
        {"multipart as Firefox sends it, the type in other letter case, the boundary quoted",
         posting(multipartBody(form, firefox),
                 "Multipart/Form-Data; boundary=\"" + firefox + "\"")},
    };
    MailServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(c.request);
        expectEndedByItself(run);
        EXPECT_EQ(run.output, "Location: /thanks.html\r\n\r\n");
        EXPECT_EQ(run.exitStatus, 0);
    }
    const std::vector<std::string> mails = server.messages();
    ASSERT_EQ(mails.size(), std::size(cases));
    EXPECT_NE(mails[0].find("Message: one\r\n.two\r\n\r\nthree \x1a four\r\n\r\n"),
              std::string::npos)
        << mails[0];
    EXPECT_NE(mails[0].find("\r\nsay \"hi\":"), std::string::npos) << mails[0];
    for (std::size_t i = 1; i < mails.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(withDateAndMessageIdHidden(mails[i]), withDateAndMessageIdHidden(mails[0]));
        EXPECT_NE(withDateAndMessageIdHidden(mails[i]).find(hiddenMessageIdLine),
                  std::string::npos);
    }
}

TEST(FormEncodings, AFileOrAMalformedBodyGetsTheErrorPageAndNoMail) {
    const std::string type = "multipart/form-data; boundary=" + chromium;
    const std::string body = multipartBody(form, chromium);
    const std::string file = "--" + chromium +
                             "\r\nContent-Disposition: form-data; name=\"Upload\"; "
                             "filename=\"cv.txt\"\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
    struct Case {
        const char* what;
        ProgramRequest request;
        std::string page;
    };
    const Case cases[] = {
        {"a file with content", posting(file + body, type),
         errorPage("400 Bad Request", cgiError("Files are not supported."))},
        {"no closing delimiter", posting(body.substr(0, body.size() - 4), type),
         errorPage("400 Bad Request", cgiError("The form is malformed."))},
        {"no boundary", posting(body, "multipart/form-data"),
         errorPage("400 Bad Request", cgiError("The form is malformed."))},
        // enctype="text/plain", as a browser posts it: "name=value" lines that no reader can
        // split, which today's reading took for one field.
        {"a plain-text post",
         posting("SMTP=127.0.0.1\r\nTo=webmaster@example.org\r\nFrom=ann@example.org\r\n",
                 "text/plain"),
         errorPage("415 Unsupported Media Type",
                   cgiError("The form's encoding is not supported."))},
    };
    MailServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(c.request);
        expectEndedByItself(run);
        EXPECT_EQ(run.output, c.page);
        EXPECT_EQ(run.exitStatus, 1);
    }
    EXPECT_TRUE(server.messages().empty());
}
