// Line ends and NULs, raw and %-encoded, in every field that reaches a header, the envelope or
// the Location line. Whatever the visitor sends, the server sees only the program's own
// commands and five header lines, and the web server one Location line without a line end.
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"

namespace {

struct Injection {
    const char* name;
    std::string bytes;     // as they stand in the raw form body
    bool reachesTheValue;  // whether a CR or LF is still in the decoded value
};

// A raw LF (and a raw CR LF, which arrives as one) ends the form body, and a raw NUL ends it
// as a text; an encoded NUL ends the value. So only these keep a line end in the value.
const Injection injections[] = {
    {"RawCR", "\r", true},           {"RawLF", "\n", false},
    {"RawCRLF", "\r\n", false},      {"RawNUL", std::string(1, '\0'), false},
    {"EncodedCR", "%0D", true},      {"EncodedLF", "%0A", true},
    {"EncodedCRLF", "%0D%0A", true}, {"EncodedLowerCaseCRLF", "%0d%0a", true},
    {"EncodedNUL", "%00", false},
};

const char* const fields[] = {"To", "From", "Subject", "ToName", "FromName", "File"};

const FormFields steadyFields = {
    {"SMTP", "127.0.0.1"},    {"To", "to@example.org"}, {"From", "from@example.org"},
    {"Subject", "Hello"},     {"ToName", "Tom"},        {"FromName", "Fay"},
    {"File", "/thanks.html"}, {"Message", "hi"}};

// After each line end: an SMTP command, then a header line (in File, a second CGI header).
const std::string payload = "RCPT TO: <evil@example.net>";
const std::string secondPayload = "Bcc: evil@example.net";

std::string encoded(const std::string& text) {
    return formBody({{"x", text}}).substr(2);
}

std::string startOf(const std::string& field) {
    for (const auto& [name, value] : steadyFields) {
        if (name == field) {
            return value;
        }
    }
    return "";
}

// The steady form without `field`, then `field` last with the injection inside its value,
// so that a raw line end, which ends the body, takes nothing else with it.
std::string bodyWith(const std::string& field, const Injection& injection) {
    FormFields others;
    for (const auto& entry : steadyFields) {
        if (entry.first != field) {
            others.push_back(entry);
        }
    }
    return formBody(others) + "&" + field + "=" + encoded(startOf(field)) + injection.bytes +
           encoded(payload) + injection.bytes + encoded(secondPayload);
}

std::vector<std::string> linesOf(const std::string& wire) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = wire.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(wire.substr(start, end - start));
    }
    EXPECT_EQ(start, wire.size()) << "bytes after the last CR LF";
    return lines;
}

// What the server reads: the commands, and the message between DATA and its end line, each
// header field with its continuation lines.
struct Dialogue {
    std::vector<std::string> commands;
    std::vector<std::string> headers;
    std::vector<std::string> body;
};

Dialogue readAsServer(const std::string& wire) {
    Dialogue dialogue;
    enum { commands, headers, body } part = commands;
    for (const std::string& line : linesOf(wire)) {
        if (part == commands) {
            dialogue.commands.push_back(line);
            if (line == "DATA") {
                part = headers;
            }
        } else if (line == ".") {
            part = commands;
        } else if (part == headers && line.empty()) {
            part = body;
        } else if (part == headers && (line.starts_with(" ") || line.starts_with("\t")) &&
                   !dialogue.headers.empty()) {
            dialogue.headers.back() += "\r\n" + line;  // a folded line continues its field
        } else {
            (part == headers ? dialogue.headers : dialogue.body).push_back(line);
        }
    }
    return dialogue;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

struct InjectionCase {
    const char* field;
    const Injection* injection;
};

std::vector<InjectionCase> everyCase() {
    std::vector<InjectionCase> cases;
    for (const char* field : fields) {
        for (const Injection& injection : injections) {
            cases.push_back({field, &injection});
        }
    }
    return cases;
}

void PrintTo(const InjectionCase& injectionCase, std::ostream* out) {
    *out << injectionCase.field << injectionCase.injection->name;
}

class HeaderInjection : public testing::TestWithParam<InjectionCase> {};

}  // namespace

TEST_P(HeaderInjection, StartsNoHeaderLineNoCommandAndNoLineInTheRedirect) {
    const std::string field = GetParam().field;
    const Injection& injection = *GetParam().injection;
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    const ProgramRun run = runProgram(ProgramRequest::posting(bodyWith(field, injection)));
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.killedBySignal) << "signal " << run.signal;

    // An address that keeps its line end is refused before any command of the transaction.
    const bool refused = (field == "To" || field == "From") && injection.reachesTheValue;
    const Dialogue dialogue = readAsServer(peer.received());
    ASSERT_FALSE(dialogue.commands.empty());
    EXPECT_TRUE(startsWith(dialogue.commands.front(), "HELO "));
    const std::vector<std::string> after(dialogue.commands.begin() + 1, dialogue.commands.end());
    if (refused) {
        EXPECT_EQ(run.output, errorPage("400 Bad Request", smtpError("Invalid address.")));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(after, std::vector<std::string>{"QUIT"});
        EXPECT_TRUE(dialogue.headers.empty());
        return;
    }
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> transaction = {"MAIL FROM: <from@example.org>",
                                                  "RCPT TO: <to@example.org>", "DATA", "QUIT"};
    EXPECT_EQ(after, transaction);
    const char* const headerNames[] = {"Date: ", "Message-ID: ", "To: ", "From: ", "Subject: "};
    ASSERT_EQ(dialogue.headers.size(), std::size(headerNames));
    for (std::size_t i = 0; i < std::size(headerNames); ++i) {
        EXPECT_TRUE(startsWith(dialogue.headers[i], headerNames[i])) << dialogue.headers[i];
    }
    EXPECT_EQ(dialogue.body, (std::vector<std::string>{"Message: hi", "", ""}));

    // One Location line, then the empty line that ends the header block, and nothing else.
    ASSERT_TRUE(startsWith(run.output, "Location: ")) << run.output;
    EXPECT_EQ(run.output.find_first_of("\r\n"), run.output.size() - 4) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 4), "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(EachFieldAndLineEnd, HeaderInjection, testing::ValuesIn(everyCase()),
                         [](const testing::TestParamInfo<InjectionCase>& info) {
                             return std::string(info.param.field) + info.param.injection->name;
                         });
