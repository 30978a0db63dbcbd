// The built program with the site's own error page (FORMLETTER_ERROR_PAGE): each request runs
// without the setting and with it, and the second answer is the first in the site's look (the
// same status and header lines, the text escaped), or the first unchanged where the page is
// not for it (a JSON answer, a mailed form) or cannot be used (the log then says why). The
// table of every failure in the site's page is in failure_table_e2e.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"
#include "support/system_reason.hpp"
#include "support/temp_folder.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string sitePage =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<title>Not sent</title>\n"
    "<link rel=\"stylesheet\" href=\"/site.css\">\n</head>\n"
    "<body>\n<p class=\"error\">{{message}}</p>\n</body>\n</html>\n";

const FormFields wholeForm = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                              {"From", "from@example.org"}, {"Subject", "Hello"},
                              {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string boundary = "----formletterErrorPageBoundary";

// A form whose file's name carries markup, which the refusal's text repeats.
ProgramRequest postingMarkupFile() {
    const PostedFile file = {"Upload", "filename=\"<script>alert(1).exe\"",
                             "application/octet-stream", "MZ"};
    ProgramRequest request = ProgramRequest::posting(multipartBody(wholeForm, {file}, boundary));
    request.environment = {{"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary},
                           {"FORMLETTER_ATTACHMENTS", "pdf"}};
    return request;
}

ProgramRequest posting(const FormFields& form, const Settings& settings = {}) {
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = settings;
    return request;
}

// What FORMLETTER_ERROR_PAGE names.
enum class Page { site, missing, oversized, folder, invalid };

// The files of the cases: the site's page, and one a byte past the limit.
class PageFiles {
public:
    PageFiles() {
        std::ofstream(folder.path / "error.html", std::ios::binary) << sitePage;
        std::ofstream(folder.path / "large.html", std::ios::binary)
            << sitePage << std::string(64 * 1024 + 1 - sitePage.size(), ' ');
    }
    std::string path(Page page) const {
        switch (page) {
            case Page::site:
                return (folder.path / "error.html").string();
            case Page::missing:
                return (folder.path / "none.html").string();
            case Page::oversized:
                return (folder.path / "large.html").string();
            case Page::folder:
                return folder.path.string();
            case Page::invalid:
                return (folder.path / "error.html").string() + "\r";
        }
        return {};
    }

private:
    TempFolder folder;
};

const char* const missingAt = " does not exist: ";

// The log line that says why the page was not used; empty where none is written.
std::string fallbackLine(Page page, const PageFiles& files) {
    const std::string path = files.path(page);
    std::string reason;
    switch (page) {
        case Page::missing:
            reason = path + missingAt + systemReasonFor(path);
            break;
        case Page::oversized:
            reason = path + " is larger than 64 KiB";
            break;
        case Page::folder:
            reason = path + " is not a file";
            break;
        default:
            return {};
    }
    return "formletter: The program's own error page was shown. (FORMLETTER_ERROR_PAGE: " + reason +
           ")\n";
}

ProgramRun runWith(ProgramRequest request, const Settings& more, bool serves) {
    request.environment.insert(request.environment.end(), more.begin(), more.end());
    std::unique_ptr<ScriptedPeer> peer;
    if (serves) {
        peer = std::make_unique<ScriptedPeer>(PeerScript::acceptingEverything(), 25);
    }
    return runProgram(request);
}

}  // namespace

TEST(ErrorPage, TheSitesPageShowsTheErrorOrTheProgramsPageStandsAndTheLogSaysWhy) {
    const PageFiles files;
    const Settings log = {{"FORMLETTER_LOG", "1"}};
    const Settings json = {{"HTTP_ACCEPT", "application/json"}};
    const Settings origin = {{"FORMLETTER_ORIGINS", "https://www.example.org"},
                             {"HTTP_ORIGIN", "https://www.example.org"}};
    const FormFields noServer = withField(wholeForm, "SMTP", {});
    const std::string escapedName = "&lt;script&gt;alert(1).exe";
    const struct {
        const char* what;
        ProgramRequest request;
        Settings more;
        Page page;
        bool used;          // the answer is the site's page; else the program's own, unchanged
        std::string holds;  // a part of the answer with the page
        bool serves = false;
    } cases[] = {
        {"a file's name with markup in its refusal: escaped", postingMarkupFile(), log, Page::site,
         true,
         "<p class=\"error\">" +
             cgiError("File type not allowed: " + escapedName + ". Allowed: pdf.")},
        {"the same refusal as JSON: the answer of today", postingMarkupFile(), json, Page::site,
         false, "\"ok\":false"},
        {"an allowed origin's refusal: its CORS lines stay", posting(noServer, origin), log,
         Page::site, true, "Access-Control-Allow-Origin: https://www.example.org\r\n"},
        {"another setting invalid: its 500 in the site's page",
         posting(wholeForm, {{"FORMLETTER_MAX_BODY", "8X"}}),
         {},
         Page::site,
         true,
         "Status: 500 Internal Server Error\r\n"},
        {"the page's own setting invalid: the program's 500 page, the log names it",
         posting(wholeForm),
         {},
         Page::invalid,
         false,
         "(FORMLETTER_ERROR_PAGE: \""},
        {"a missing file: the program's page", posting(noServer), log, Page::missing, false,
         "Status: 400 Bad Request\r\n"},
        {"a file over 64 KiB: the program's page", posting(noServer), log, Page::oversized, false,
         "Status: 400 Bad Request\r\n"},
        {"a folder: the program's page", posting(noServer), log, Page::folder, false,
         "Status: 400 Bad Request\r\n"},
        {"without the log: the program's page, nothing written",
         posting(noServer),
         {},
         Page::missing,
         false,
         "Status: 400 Bad Request\r\n"},
        {"a mailed form: the page is not even looked for", posting(wholeForm), log, Page::missing,
         false, "Location: /thanks.html\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun today = runWith(c.request, c.more, c.serves);
        Settings withPage = c.more;
        withPage.emplace_back("FORMLETTER_ERROR_PAGE", files.path(c.page));
        const ProgramRun run = runWith(c.request, withPage, c.serves);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, c.page == Page::invalid ? 1 : today.exitStatus);
        if (c.page == Page::invalid) {
            EXPECT_EQ(run.output, errorPage("500 Internal Server Error",
                                            cgiError("The operator settings are not valid.")));
        } else {
            EXPECT_EQ(run.output, c.used ? inOperatorsPage(today.output, sitePage) : today.output);
        }
        EXPECT_NE((c.page == Page::invalid ? run.errorOutput : run.output).find(c.holds),
                  std::string::npos)
            << run.output << run.errorOutput;
        if (c.used) {
            EXPECT_NE(run.output.find("<link rel=\"stylesheet\" href=\"/site.css\">"),
                      std::string::npos);
            // No markup of the visitor's in the site's page. (JSON is no markup: it keeps it.)
            EXPECT_EQ(run.output.find("<script>"), std::string::npos);
        }
        if (c.serves) {
            // The mail's own line differs from run to run (its Message-ID); no other is added.
            EXPECT_EQ(run.errorOutput.find("FORMLETTER_ERROR_PAGE"), std::string::npos);
        } else if (c.page != Page::invalid) {
            const bool logs = !c.more.empty() && c.more.front().first == "FORMLETTER_LOG";
            const std::string logged =
                today.errorOutput + (logs ? fallbackLine(c.page, files) : std::string());
            const std::size_t reasonAt = logged.find(missingAt);
            if (programCommand().size() > 1 && reasonAt != std::string::npos) {
                // A launcher (wine) runs a program of another system, whose reason is its own.
                EXPECT_TRUE(run.errorOutput.starts_with(
                    logged.substr(0, reasonAt + std::string(missingAt).size())))
                    << run.errorOutput;
            } else {
                EXPECT_EQ(run.errorOutput, logged);
            }
        }
    }
}

// The rate limit's refusal keeps its Retry-After line in the site's page.
TEST(ErrorPage, ARefusalWithRetryAfterKeepsItInTheSitesPage) {
    const PageFiles files;
    const TempFolder state;
    const Settings limit = {{"FORMLETTER_STATE", state.path.string()},
                            {"FORMLETTER_RATE_LIMIT", "1/1h"},
                            {"REMOTE_ADDR", "192.0.2.7"}};
    const ProgramRun mailed = runWith(posting(wholeForm, limit), {}, true);
    ASSERT_EQ(mailed.exitStatus, 0);
    const ProgramRun today = runWith(posting(wholeForm, limit), {}, false);
    const ProgramRun run = runWith(posting(wholeForm, limit),
                                   {{"FORMLETTER_ERROR_PAGE", files.path(Page::site)}}, false);
    EXPECT_NE(today.output.find("Status: 429 Too Many Requests\r\nRetry-After: "),
              std::string::npos);
    EXPECT_EQ(run.output, inOperatorsPage(today.output, sitePage));
    EXPECT_EQ(run.exitStatus, 1);
}
