// The built program asked for JSON, as a page's fetch() asks: the exact answer, read back by
// Python's json module as a script's JSON reader would read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi/json_answer.hpp"
#include "cgi/text_stream.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"

namespace {

// The same fields go through formBody and multipartBody, so the two requests of the first test
// differ in encoding and not in content.
const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},     {"Message", "one\r\ntwo"}};

// Has to be the same in the body and in CONTENT_TYPE, or the parts cannot be told apart. Its
// leading hyphens belong to the value; a delimiter line puts two more before them.
const std::string boundary = "----WebKitFormBoundaryq3Lx7TQmUuXkVZ1a";

// Passes the Accept header as CGI does, in HTTP_ACCEPT. The assignment replaces the request's
// whole environment list, so the header is appended after it; the other way round it would be
// lost.
ProgramRequest posting(const std::string& body, const char* accept,
                       std::vector<std::pair<std::string, std::string>> environment = {}) {
    ProgramRequest request = ProgramRequest::posting(body);
    request.environment = std::move(environment);
    request.environment.emplace_back("HTTP_ACCEPT", accept);
    return request;
}

// What Python's json module reads in `text`, written back as ASCII-only JSON with sorted keys,
// or why it could not.
std::string readByPython(const std::string& text) {
    // The runner for the program serves for Python too: the text travels as the posted body, which
    // the script reads from standard input.
    ProgramRequest request = ProgramRequest::posting(text);
    request.program = "/usr/bin/python3";
    // json.loads gets raw bytes and decodes them itself, so a stray E9 makes the script fail
    // instead of slipping through. The empty end keeps a line feed out of the compared output.
    request.arguments = {"-c",
                         "import json, sys\n"
                         "value = json.loads(sys.stdin.buffer.read())\n"
                         "print(json.dumps(value, sort_keys=True), end='')\n"};
    const ProgramRun run = runProgram(request);
    // The prefix cannot be the start of JSON, so a failed parse never equals an expected document
    // and the mismatch shows Python's own complaint.
    return run.exitStatus == 0 ? run.output : "not JSON: " + run.errorOutput;
}

// The document after the header block.
std::string documentOf(const std::string& reply) {
    // The first empty line ends the headers, and 4 skips its CR LF CR LF. Without one the result
    // is empty, which Python then rejects.
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

}  // namespace

TEST(JsonAnswerEndToEnd, AMailedFormGetsOkTrueWhicheverTheEncoding) {
    MailServer server;
    const ProgramRequest requests[] = {
        posting(formBody(form), "application/json"),
        posting(multipartBody(form, boundary), "application/json, text/plain, */*",
                {{"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary}}),
    };
    for (const ProgramRequest& request : requests) {
        const ProgramRun run = runProgram(request);
        expectEndedByItself(run);
        // There is no Status line on success; a CGI server then answers 200.
        EXPECT_EQ(run.output, "Content-Type: application/json\r\n\r\n{\"ok\":true}");
        EXPECT_EQ(run.exitStatus, 0);
        // The space after the colon is json.dumps's own; the program writes none.
        EXPECT_EQ(readByPython(documentOf(run.output)), "{\"ok\": true}");
    }
    // One mail for each request, so neither encoding was told ok without a delivery.
    EXPECT_EQ(server.messages().size(), std::size(requests));
}

// No mail server is started here. Connecting therefore fails with 502, and the cases that expect
// 400 or 403 also show that their refusal comes before any connection.
TEST(JsonAnswerEndToEnd, AFailureGetsItsStatusAndAMessageThatJsonReadersTakeBack) {
    struct Case {
        const char* what;
        ProgramRequest request;
        std::string status;
        std::string error;
    };
    const Case cases[] = {
        {"the form at fault", posting(formBody(withField(form, "SMTP", {})), "application/json"),
         "400 Bad Request", cgiError("Argument named SMTP doesn't exist.")},
        {"an operator's refusal",
         posting(formBody(form), "Application/JSON;q=1", {{"FORMLETTER_SMTP_HOSTS", "mail.test"}}),
         "403 Forbidden", cgiError("Server not allowed.")},
        {"nobody listening", posting(formBody(form), "application/json"), "502 Bad Gateway",
         socketError("Connecting to just created socket.")},
        {"a file posted",
         posting(multipartBody(form, boundary)
                     .insert(0, "--" + boundary +
                                    "\r\nContent-Disposition: form-data; name=\"cv\"; "
                                    "filename=\"cv.txt\"\r\n\r\nHello\r\n"),
                 "application/json",
                 {{"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary}}),
         "400 Bad Request", cgiError("Files are not supported.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(c.request);
        expectEndedByItself(run);
        // The error text is pasted in without escaping, which works only while these messages hold
        // no quote, backslash or control byte.
        EXPECT_EQ(run.output, "Status: " + c.status +
                                  "\r\nContent-Type: application/json\r\n\r\n"
                                  "{\"ok\":false,\"error\":\"" +
                                  c.error + "\"}");
        EXPECT_EQ(run.exitStatus, 1);
        // Sorted keys put error before ok, the reverse of the order the program writes.
        EXPECT_EQ(readByPython(documentOf(run.output)),
                  "{\"error\": \"" + c.error + "\", \"ok\": false}");
    }
}

// The writer keeps the answer readable whatever a message holds: CR LF, quotes, a backslash,
// control bytes and bytes that are no UTF-8 among them.
TEST(JsonAnswerEndToEnd, CrLfQuotesAndBytesThatAreNoUtf8StillReadBack) {
    // The writer is called in the test's own process, since these bytes are its input; only the
    // reading back starts a program.
    std::string reply;
    TextOutput out(reply);
    writeJsonFailure(out,
                     "a\r\nb \"c\" \\ caf\xE9 Zo\xC3\xAB \xF0\x9F\x98\x80 \xED\xA0\x80 \x01\x7F",
                     "400 Bad Request");
    // A byte that fits no UTF-8 sequence is read as the character of the same number: E9 gives
    // 00e9, and ED A0 80, an encoded surrogate, gives three characters. Valid C3 AB stays one,
    // 00eb, and F0 9F 98 80 is one character that Python prints as the pair d83d de00.
    EXPECT_EQ(readByPython(documentOf(reply)),
              "{\"error\": \"a\\r\\nb \\\"c\\\" \\\\ caf\\u00e9 Zo\\u00eb \\ud83d\\ude00 "
              "\\u00ed\\u00a0\\u0080 \\u0001\\u007f\", \"ok\": false}");
}

TEST(JsonAnswerEndToEnd, ABrowsersOwnAcceptOrAnyTypeKeepsTheRedirect) {
    MailServer server;
    for (const char* accept :
         {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
          "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7",
          "*/*"}) {
        SCOPED_TRACE(accept);
        const ProgramRun run = runProgram(posting(formBody(form), accept));
        expectEndedByItself(run);
        EXPECT_EQ(run.output, "Location: /thanks.html\r\n\r\n");
        EXPECT_EQ(run.exitStatus, 0);
    }
}
