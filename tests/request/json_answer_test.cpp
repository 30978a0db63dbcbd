// One request served in memory against the scripted server, its Accept header asking for JSON:
// the answer for a mailed form and for each kind of failure, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cgi/text_stream.hpp"
#include "request/request_flow.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"

namespace {

// Runs serveRequest inside the test's own process and compares what comes back byte for byte. A
// JsonRow holds the posted body, the scripted server's answers, the Accept header and the
// settings; serve() turns it into a RequestContext, makes the one call and gathers reply, exit
// status, bytes on the wire and log lines into a Served. The table test goes through the outcomes
// one by one, and the last test looks at the log as well. The context borrows from the row and
// from serve()'s locals, so these must outlive the call.
const std::string wholeForm =
    "SMTP=127.0.0.1&To=to%40example.org&From=from%40example.org&Subject=Hi&File=%2Fdone&A=1";
const char* const jsonOnly = "application/json";
const std::string jsonHead = "Content-Type: application/json\r\n\r\n";
const std::string mailed = jsonHead + "{\"ok\":true}";

// A failure puts a Status line ahead of the JSON head, while mailed starts at Content-Type. The
// error text goes in unescaped, so an expected text holding a quote or a backslash would need
// escaping first.
std::string failed(const std::string& status, const std::string& error) {
    return "Status: " + status + "\r\n" + jsonHead + "{\"ok\":false,\"error\":\"" + error + "\"}";
}

// Rows are filled in by position: a row that needs a late field must spell out the defaults before
// it, as the timeout row does with jsonOnly, {}, 200.
struct JsonRow {
    const char* what;
    std::string body;
    std::vector<std::string> answers;  // the server's, as PeerScript::answering takes them
    std::string reply;
    int exitStatus;
    const char* accept = jsonOnly;
    std::map<std::string, std::string> settings = {};
    // The row with the silent server lowers this to 200, so that the test doesn't wait five
    // seconds.
    int replyTimeoutMs = 5000;
    // Makes the settings lookup throw a plain std::runtime_error, which stands for an error of a
    // kind the program doesn't raise itself.
    bool lookupFails = false;
};

struct Served {
    int exitStatus;
    std::string reply;
    std::string wire;
    std::string log;
};

Served serve(const JsonRow& row) {
    ScriptedPeer peer(PeerScript::answering(row.answers));
    TextInput input(row.body);
    std::string reply;
    TextOutput output(reply);
    // Kept in a named string, because c_str() of a temporary would dangle before serveRequest
    // runs.
    const std::string length = std::to_string(row.body.size());
    RequestContext context{length.c_str(), input, output, peer.port(), row.replyTimeoutMs};
    context.accept = row.accept;
    std::string log;
    context.errorLog = [&log](std::string_view line) { log += line; };
    // The pointer handed out points into row.settings, which outlives the call. A name the row
    // doesn't set gives nullptr, as getenv does.
    context.setting = [&row](const char* name) -> const char* {
        if (row.lookupFails) {
            throw std::runtime_error("lookup");
        }
        const auto found = row.settings.find(name);
        return found != row.settings.end() ? found->second.c_str() : nullptr;
    };
    const int status = serveRequest(context);
    return {status, reply, peer.wasConnected() ? peer.received() : "", log};
}

// The greeting, then one answer for each step: hello, sender, recipient, data, the message and the
// goodbye.
const std::vector<std::string> acceptingAll = {
    "220 hi\r\n", "250 hello\r\n",  "250 sender\r\n", "250 recipient\r\n",
    "354 go\r\n", "250 queued\r\n", "221 bye\r\n"};
// For requests that fail after the hello and before a sender is named: the next command is the
// goodbye, so the third answer is already the 221.
const std::vector<std::string> quitOnly = {"220 hi\r\n", "250 hello\r\n", "221 bye\r\n"};

}  // namespace

TEST(JsonRequest, EachOutcomeGivesItsJsonAndStatus) {
    // clang-format off
    const JsonRow rows[] = {
        {"a mailed form", wholeForm, acceptingAll, mailed, 0},
        {"a mailed form without File: a script needs no redirect target",
         "SMTP=127.0.0.1&To=to%40example.org&From=from%40example.org&Subject=Hi&A=1", acceptingAll,
         mailed, 0},
        {"the form at fault", "SMTP=127.0.0.1&From=from%40example.org&Subject=Hi", quitOnly,
         failed("400 Bad Request", cgiError("Argument named To doesn't exist.")), 1},
        {"an operator's refusal", wholeForm, quitOnly,
         failed("403 Forbidden", cgiError("Recipient not allowed.")), 1, jsonOnly,
         {{"FORMLETTER_RECIPIENTS", "*@example.net"}}},
        {"a server that refuses", wholeForm, {"421 busy\r\n"},
         failed("502 Bad Gateway", waitingFor("220")),
         1},
        {"a server that does not answer in time", wholeForm,
         {"220 hi\r\n", PeerScript::silenceAnswer},
         failed("504 Gateway Timeout", smtpTimeout),
         1, jsonOnly, {}, 200},
        {"anything but our own errors", wholeForm, {},
         failed("500 Internal Server Error", "An unkown error has happened."), 1, jsonOnly, {}, 5000,
         true},
        {"a form larger than the limits", wholeForm, {},
         failed("413 Content Too Large", cgiError("The form is too large.")), 1, jsonOnly,
         {{"FORMLETTER_MAX_FIELDS", "3"}}},
        {"a filled trap field: the answer a person gets, and no mail", wholeForm + "&Website=x", {},
         mailed, 0, jsonOnly, {{"FORMLETTER_HONEYPOT", "Website"}}},
        {"a filled trap field in a form without File", "Website=x", {}, mailed, 0, jsonOnly,
         {{"FORMLETTER_HONEYPOT", "Website"}}},
        {"a failed goodbye after {\"ok\":true}: nothing more", wholeForm,
         {"220 hi\r\n", "250 hello\r\n", "250 sender\r\n", "250 recipient\r\n", "354 go\r\n", "250 queued\r\n", "500 what\r\n"},
         mailed, 1},
        {"a browser's own form submission", wholeForm, acceptingAll, "Location: /done\r\n\r\n", 0,
         "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"*/* alone", wholeForm, acceptingAll, "Location: /done\r\n\r\n", 0, "*/*"},
        {"JSON and HTML both named: the page", "SMTP=127.0.0.1", quitOnly,
         "Status: 400 Bad Request\r\nContent-Type:text/html\r\n\r\n<html>\r\n<head>\r\n"
         "<title>Error</title>\r\n</head>\r\n<body>\r\n" +
         cgiError("Argument named To doesn't exist.") + "\r\n</body>\r\n</html>\r\n", 1,
         "application/json, text/html"},
    };
    // clang-format on
    for (const JsonRow& row : rows) {
        SCOPED_TRACE(row.what);
        const Served served = serve(row);
        EXPECT_EQ(served.reply, row.reply);
        EXPECT_EQ(served.exitStatus, row.exitStatus);
        // Trap rows also end with 0 but have no answers, as no mail is expected; they are left out
        // here. In the others the form's last field, A=1, must arrive as a line of its own.
        if (row.exitStatus == 0 && !row.answers.empty()) {
            EXPECT_NE(served.wire.find("\r\nA: 1\r\n"), std::string::npos) << served.wire;
        }
    }
}

// The answer has gone out whole, so the failure that follows it reaches the operator alone.
TEST(JsonRequest, AFailedGoodbyeAfterOkTrueGoesToTheLogOnly) {
    JsonRow row{"",
                wholeForm,
                {"220 hi\r\n", "250 hello\r\n", "250 sender\r\n", "250 recipient\r\n", "354 go\r\n",
                 "250 queued\r\n", "500 what\r\n"},
                mailed,
                1,
                jsonOnly,
                {{"FORMLETTER_LOG", "1"}}};
    const Served served = serve(row);
    EXPECT_EQ(served.reply, mailed);
    EXPECT_EQ(served.exitStatus, 1);
    // The mail's own line comes first: the server had taken it.
    const std::string failure = "formletter: " + waitingFor("221") + " (server said: 500 what)\n";
    EXPECT_TRUE(served.log.starts_with("formletter: Mailed to to@example.org as <")) << served.log;
    EXPECT_TRUE(served.log.ends_with(".\n" + failure)) << served.log;
    // With the start and the end already matched, exactly two line feeds prove that no third line
    // stands between them.
    EXPECT_EQ(std::count(served.log.begin(), served.log.end(), '\n'), 2) << served.log;
}
