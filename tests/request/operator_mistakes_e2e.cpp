// The built program, against the scripted server on 127.0.0.1:25, where the web server's
// configuration or a request holds what is easy to miss: a setting's name mistyped, a Referer
// that two URL parsers read as two hosts, a spent folder or key file that is not there. Each
// is refused before any server hears of the form, and the one log line says what happened:
// the name and the nearest setting, the origin shown, the path and the system's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_folder.hpp"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const FormFields form = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                         {"From", "from@example.org"}, {"Subject", "Hello"},
                         {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string thanks = "Location: /thanks.html\r\n\r\n";
const std::string settingsPage =
    errorPage("500 Internal Server Error", cgiError("The operator settings are not valid."));
const std::string originPage = errorPage("403 Forbidden", cgiError("Origin not allowed."));

struct Row {
    const char* what;
    Environment environment;
    std::string reply;   // the exact standard output
    std::string logged;  // a part of the one log line; empty: no line at all
};

// The system's reason for a missing file, as the program's log gives it: the C library's
// text, unless a launcher (wine) runs a program of another system, whose text is its own.
std::string missingReason() {
    return programCommand().size() == 1 ? std::strerror(ENOENT) : "";
}

}  // namespace

TEST(OperatorMistakes, EachIsRefusedBeforeAnyServerAndTheLogLineSaysWhatHappened) {
    const TempFolder folder;
    const std::string spent = (folder.path / "spent").string();
    std::filesystem::create_directory(spent);
    const std::string keyFile = (folder.path / "pow.key").string();
    std::ofstream(keyFile) << "0123456789abcdef0123456789abcdef-a-key\n";
    ::chmod(keyFile.c_str(), 0600);
    const std::string missing = (folder.path / "missing").string();
    const Environment origins = {{"FORMLETTER_ORIGINS", "https://www.example.org"},
                                 {"FORMLETTER_LOG", "1"}};
    const auto with = [](Environment environment, const Environment& more) {
        environment.insert(environment.end(), more.begin(), more.end());
        return environment;
    };
    const std::vector<Row> rows = {
        {"a mistyped name, logged though the log is not asked for",
         {{"FORMLETTER_RECIPENTS", "to@example.org"}},
         settingsPage,
         "(FORMLETTER_RECIPENTS is not a setting; did you mean FORMLETTER_RECIPIENTS?)\n"},
        {"a mistyped name set to nothing",
         {{"FORMLETTER_RECIPENTS", ""}, {"FORMLETTER_LOG", "1"}},
         settingsPage,
         "(FORMLETTER_RECIPENTS is not a setting; did you mean FORMLETTER_RECIPIENTS?)\n"},
        {"two letters swapped",
         {{"FORMLETTER_RELAY_TSL", "starttls"}},
         settingsPage,
         "(FORMLETTER_RELAY_TSL is not a setting; did you mean FORMLETTER_RELAY_TLS?)\n"},
        {"a name near no setting",
         {{"FORMLETTER_COLOUR", "blue"}},
         settingsPage,
         "(FORMLETTER_COLOUR is not a setting)\n"},
        {"a mistyped name comes before a wrong value",
         {{"FORMLETTER_MAX_BODY", "big"}, {"FORMLETTER_HONEYPOTS", "website"}},
         settingsPage,
         "(FORMLETTER_HONEYPOTS is not a setting; did you mean FORMLETTER_HONEYPOT?)\n"},
        {"known names, some empty, mail as before",
         {{"FORMLETTER_RECIPIENTS", "to@example.org"},
          {"FORMLETTER_SENDER", ""},
          {"FORMLETTER_HONEYPOT", "website"}},
         thanks,
         ""},
        {"a Referer with user information",
         with(origins, {{"HTTP_REFERER", "https://evil.test@www.example.org/"}}), originPage,
         "(the Referer names no origin that reads only one way)\n"},
        {"a Referer whose backslash a browser reads as a slash",
         with(origins, {{"HTTP_REFERER", "https://evil.test\\@www.example.org/"}}), originPage,
         "(the Referer names no origin that reads only one way)\n"},
        {"an Origin not listed is named", with(origins, {{"HTTP_ORIGIN", "https://evil.test"}}),
         originPage, "(the Origin \"https://evil.test\" is not listed)\n"},
        {"a Referer's origin not listed is named",
         with(origins, {{"HTTP_REFERER", "https://evil.test/contact.html"}}), originPage,
         "(the Referer's origin \"https://evil.test\" is not listed)\n"},
        {"neither Origin nor Referer", origins, originPage,
         "(the request names no Origin and no Referer)\n"},
        {"a spent folder that is not there",
         {{"FORMLETTER_POW_KEY_FILE", keyFile}, {"FORMLETTER_POW_SPENT", missing}},
         settingsPage,
         "(FORMLETTER_POW_SPENT: " + missing + " does not exist: " + missingReason()},
        {"a spent folder that is a file",
         {{"FORMLETTER_POW_KEY_FILE", keyFile}, {"FORMLETTER_POW_SPENT", keyFile}},
         settingsPage,
         "(FORMLETTER_POW_SPENT: " + keyFile + " is not a folder)\n"},
        {"a key file that is not there",
         {{"FORMLETTER_POW_KEY_FILE", missing}, {"FORMLETTER_POW_SPENT", spent}},
         settingsPage,
         "(FORMLETTER_POW_KEY_FILE: " + missing + " does not exist: " + missingReason()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        ProgramRequest request = ProgramRequest::posting(formBody(form));
        request.environment = row.environment;
        const ProgramRun run = runProgram(request);
        EXPECT_EQ(run.output, row.reply);
        const bool mailed = row.reply == thanks;
        EXPECT_EQ(run.exitStatus, mailed ? 0 : 1);
        EXPECT_EQ(peer.wasConnected(), mailed);
        if (row.logged.empty()) {
            EXPECT_EQ(run.errorOutput, "");
            continue;
        }
        EXPECT_NE(run.errorOutput.find(row.logged), std::string::npos) << run.errorOutput;
        EXPECT_EQ(std::count(run.errorOutput.begin(), run.errorOutput.end(), '\n'), 1)
            << run.errorOutput;
    }
}
