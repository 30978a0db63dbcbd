// The built program with FORMLETTER_ORIGINS, against the scripted server on 127.0.0.1:25: which
// Origin and Referer headers let a POST through, what a preflight is answered, and the exact
// CORS lines of every answer. A refused request, and every preflight, reads no byte of the
// form: each such row keeps standard input open and short of its CONTENT_LENGTH, so a read
// would stall until the run's limit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"

namespace {

const char* const listed = "https://www.example.org https://example.github.io";

// Rows are positional aggregates, so the order of the fields matters. The last three have
// defaults: a row may stop after its reply, but one that needs readsForm must spell out more and
// origins first.
struct OriginRow {
    const char* what;
    const char* method;
    std::optional<std::string> origin;
    std::optional<std::string> referer;
    bool mailed;
    std::string reply;                                           // the exact standard output
    std::vector<std::pair<std::string, std::string>> more = {};  // further environment
    const char* origins = listed;                                // null: the setting is absent
    bool readsForm = false;  // a refusal that comes once the form is read: it is given whole
};

std::string allowing(const std::string& origin) {
    return "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
}

const std::string thanks = "Location: /thanks.html\r\n\r\n";

// The refusal page, carrying no CORS lines: the browser then keeps it from the script.
const std::string refused = errorPage("403 Forbidden", cgiError("Origin not allowed."));

// headers is either empty or one whole line with its own CRLF, since it is set between two other
// lines without a separator. The blank line at the end closes the answer, as a 204 has no body.
std::string preflight(const std::string& origin, const std::string& headers) {
    return "Status: 204 No Content\r\n" + allowing(origin) +
           "Access-Control-Allow-Methods: POST\r\n" + headers +
           "Access-Control-Max-Age: 7200\r\n\r\n";
}

void runRows(const std::vector<OriginRow>& rows) {
    const std::string form = formBody({{"SMTP", "127.0.0.1"},
                                       {"To", "to@example.org"},
                                       {"From", "from@example.org"},
                                       {"Subject", "Hello"},
                                       {"File", "/thanks.html"},
                                       {"Message", "Hi"}});
    for (const OriginRow& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        ProgramRequest request = ProgramRequest::posting(form);
        // Preflights come here as well, as they are not mailed. posting() has had the whole form,
        // and the body is then cut to its first ten bytes; with the input held open, a program
        // that waited for the rest would get neither data nor an end of file.
        if (!row.mailed && !row.readsForm) {
            request.body = form.substr(0, 10);
            request.holdInputOpen = true;
        }
        request.environment = {{"REQUEST_METHOD", row.method}};
        if (row.origins != nullptr) {
            request.environment.emplace_back("FORMLETTER_ORIGINS", row.origins);
        }
        // This asks whether the row has a value, not whether the value is empty, so the row with
        // an empty Origin does send HTTP_ORIGIN. The null test for origins above draws the same
        // line between an absent setting and an empty one.
        if (row.origin) {
            request.environment.emplace_back("HTTP_ORIGIN", *row.origin);
        }
        if (row.referer) {
            request.environment.emplace_back("HTTP_REFERER", *row.referer);
        }
        request.environment.insert(request.environment.end(), row.more.begin(), row.more.end());
        const ProgramRun run = runProgram(request);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output, row.reply);
        // A preflight mails nothing yet is a success, so its 204 goes with exit status 0, while
        // the refusals exit with 1.
        const bool answeredInFull = row.mailed || row.reply.starts_with("Status: 204");
        EXPECT_EQ(run.exitStatus, answeredInFull ? 0 : 1);
        if (row.mailed) {
            EXPECT_TRUE(peer.received().ends_with("\r\n.\r\nQUIT\r\n"));
        } else {
            EXPECT_FALSE(peer.wasConnected());
        }
    }
}

}  // namespace

TEST(Origins, APostMustShowAListedOriginInItsOriginOrElseItsReferer) {
    const std::string site = "https://www.example.org";
    runRows({
        {"a listed Origin", "POST", site, std::nullopt, true, allowing(site) + thanks},
        {"the other listed Origin", "POST", "https://example.github.io", std::nullopt, true,
         allowing("https://example.github.io") + thanks},
        {"a listed Origin in capitals is echoed as sent", "POST", "HTTPS://WWW.EXAMPLE.ORG",
         std::nullopt, true, allowing("HTTPS://WWW.EXAMPLE.ORG") + thanks},
        {"an Origin not listed", "POST", "https://evil.test", std::nullopt, false, refused},
        {"a listed origin as a prefix", "POST", "https://www.example.org.evil.test", std::nullopt,
         false, refused},
        {"another scheme", "POST", "http://www.example.org", std::nullopt, false, refused},
        {"another port", "POST", "https://www.example.org:8443", std::nullopt, false, refused},
        {"Origin null", "POST", "null", std::nullopt, false, refused},
        {"an empty Origin", "POST", "", std::nullopt, false, refused},
        {"a listed Referer without Origin", "POST", std::nullopt,
         "https://www.example.org/contact/form.html?from=menu#top", true, allowing(site) + thanks},
        {"a Referer with a user part", "POST", std::nullopt,
         "https://someone@www.example.org/contact.html", false, refused},
        {"a Referer whose backslash a browser reads as a slash", "POST", std::nullopt,
         "https://evil.test\\@www.example.org/", false, refused},
        {"a Referer of a site not listed", "POST", std::nullopt,
         "https://evil.test/www.example.org/", false, refused},
        {"a Referer that is no URL", "POST", std::nullopt, "www.example.org", false, refused},
        {"a listed Origin outweighs a Referer not listed", "POST", site, "https://evil.test/", true,
         allowing(site) + thanks},
        {"an Origin not listed outweighs a listed Referer", "POST", "https://evil.test",
         "https://www.example.org/contact.html", false, refused},
        {"Origin null outweighs a listed Referer", "POST", "null",
         "https://www.example.org/contact.html", false, refused},
        {"neither", "POST", std::nullopt, std::nullopt, false, refused},
        {"an empty method is held to the same rule", "", std::nullopt, std::nullopt, false,
         refused},
        {"a setting of separators only allows nothing",
         "POST",
         site,
         std::nullopt,
         false,
         refused,
         {},
         " , "},
    });
}

// A browser hands a script the answer to a cross-origin request only when CORS lines allow it. A
// refusal of the origin itself goes without them, while a refusal for another reason, here a
// server not in FORMLETTER_SMTP_HOSTS, carries them for a listed origin. Those rows set readsForm,
// because the server's name is a form field and the form has to be read first.
TEST(Origins, AScriptOnAListedOriginCanReadEveryJsonAnswer) {
    const std::string site = "https://example.github.io";
    const std::vector<std::pair<std::string, std::string>> json = {
        {"HTTP_ACCEPT", "application/json"}};
    runRows({
        {"mailed", "POST", site, std::nullopt, true,
         allowing(site) + "Content-Type: application/json\r\n\r\n{\"ok\":true}", json},
        {"refused: no CORS lines, so the script cannot read it", "POST", "https://evil.test",
         std::nullopt, false,
         "Status: 403 Forbidden\r\nContent-Type: application/json\r\n\r\n"
         "{\"ok\":false,\"error\":\"" +
             cgiError("Origin not allowed.") + "\"}",
         json},
        {"another refusal, which the script may read",
         "POST",
         site,
         std::nullopt,
         false,
         "Status: 403 Forbidden\r\n" + allowing(site) +
             "Content-Type: application/json\r\n\r\n"
             "{\"ok\":false,\"error\":\"" +
             cgiError("Server not allowed.") + "\"}",
         {json[0], {"FORMLETTER_SMTP_HOSTS", "mail.example.org"}},
         listed,
         true},
        {"the same as a page",
         "POST",
         site,
         std::nullopt,
         false,
         "Status: 403 Forbidden\r\n" + allowing(site) +
             pageAfterRedirect(cgiError("Server not allowed.")),
         {{"FORMLETTER_SMTP_HOSTS", "mail.example.org"}},
         listed,
         true},
    });
}

// The list content-type,x-custom, ACCEPT ,x-requested-with,content-type becomes Content-Type,
// Accept, X-Requested-With: spaces and letter case are ignored, the unknown name and the repeat
// drop out, and the names come back in the program's own spelling. If no name remains, the line is
// left out rather than sent empty.
TEST(Origins, APreflightIsAnsweredForAListedOriginOnly) {
    const std::string site = "https://www.example.org";
    const char* const asked = "HTTP_ACCESS_CONTROL_REQUEST_HEADERS";
    runRows({
        {"what a fetch with X-Requested-With asks",
         "OPTIONS",
         site,
         std::nullopt,
         false,
         preflight(site, "Access-Control-Allow-Headers: X-Requested-With\r\n"),
         {{asked, "x-requested-with"}}},
        {"each allowed header once, in the order asked, and no other",
         "OPTIONS",
         site,
         std::nullopt,
         false,
         preflight(site,
                   "Access-Control-Allow-Headers: Content-Type, Accept, X-Requested-With\r\n"),
         {{asked, "content-type,x-custom, ACCEPT ,x-requested-with,content-type"}}},
        {"no headers asked", "OPTIONS", site, std::nullopt, false, preflight(site, "")},
        {"only headers that are not allowed",
         "OPTIONS",
         site,
         std::nullopt,
         false,
         preflight(site, ""),
         {{asked, "authorization, cookie"}}},
        {"a listed Referer", "OPTIONS", std::nullopt, site + "/", false, preflight(site, "")},
        {"an origin not listed", "OPTIONS", "https://evil.test", std::nullopt, false, refused},
        {"neither", "OPTIONS", std::nullopt, std::nullopt, false, refused},
    });
}

// The expected answer has no CORS lines, and OPTIONS is no preflight here: its form is read and
// mailed like a POST.
TEST(Origins, WithoutTheSettingEveryMethodBehavesAsBefore) {
    runRows({
        {"OPTIONS from anywhere is mailed as before",
         "OPTIONS",
         "https://evil.test",
         std::nullopt,
         true,
         thanks,
         {},
         nullptr},
        {"an empty setting is none",
         "POST",
         "https://evil.test",
         std::nullopt,
         true,
         thanks,
         {},
         ""},
    });
}

// An entry that cannot be an origin gives a 500 instead of merely matching nothing. As these rows
// do not set readsForm, the fault must also come out before the form is read.
TEST(Origins, AnEntryThatIsNoOriginIsTheOperatorsToMend) {
    const std::string invalid =
        errorPage("500 Internal Server Error", cgiError("The operator settings are not valid."));
    for (const char* entry : {"https://www.example.org/", "www.example.org", "*", "null",
                              "https://*.example.org", "https://www.example.org:0"}) {
        // The entry serves twice, as the row's name in the trace and as the setting itself, so a
        // failure shows which entry it was about.
        runRows(
            {{entry, "POST", "https://www.example.org", std::nullopt, false, invalid, {}, entry}});
    }
}
