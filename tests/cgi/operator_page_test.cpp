// The operator's error page: how its file is read, and how the error's text goes into it, with
// the header block of the program's own page.
#include "cgi/operator_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cgi/reply.hpp"
#include "cgi/text_stream.hpp"
#include "support/system_reason.hpp"
#include "support/temp_folder.hpp"

namespace {

// Runs `writeOperatorPage` into a string and returns all it wrote, header block and body together.
// The defaults stand for a reply with no status, no allowed origin and no retry time. Nothing is
// flushed here, so the bytes must be in `sink` by the time the call returns.
std::string operatorPageBytes(const std::string& html, const char* text,
                              const char* status = nullptr, std::string_view allowOrigin = {},
                              long retryAfter = 0) {
    std::string sink;
    TextOutput out(sink);
    writeOperatorPage(out, html, text, status, allowOrigin, retryAfter);
    return sink;
}

// Gives the header block to compare with: it writes the program's own page and keeps what comes up
// to and including the first blank line. The added 4 is the length of "\r\n\r\n".
std::string pageHeaderBytes(const char* status, std::string_view allowOrigin, long retryAfter) {
    std::string sink;
    TextOutput out(sink);
    writePage(out, "Error", "", true, status, allowOrigin, retryAfter);
    return sink.substr(0, sink.find("\r\n\r\n") + 4);
}

// Replaces whatever the file held before. Binary mode keeps CR and LF as given, and the temporary
// stream closes at the end of the statement, so the bytes are written out before a reader opens
// the file.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(OperatorPage, EachPlaceholderTakesTheEscapedTextAndNothingElseChanges) {
    // The `html` fields use a bare "\n" where `body` has "\r\n", since line ends change on the way
    // out. In the row whose text is "{{message}}<", only the "<" becomes "&lt;"; filling the page
    // again after a replacement would never come to an end there.
    const struct {
        const char* what;
        std::string html;
        const char* text;
        std::string body;
    } cases[] = {
        {"one placeholder", "<p>{{message}}</p>\n", "Bad.", "<p>Bad.</p>\r\n"},
        {"two, and the title", "<title>{{message}}</title>{{message}}", "A & B",
         "<title>A &amp; B</title>A &amp; B"},
        {"markup in the text stays text", "<main>{{message}}</main>",
         "File type not allowed: <script>alert(1)</script>.exe.",
         "<main>File type not allowed: &lt;script&gt;alert(1)&lt;/script&gt;.exe.</main>"},
        {"a placeholder in the text is not filled again", "{{message}}|{{message}}", "{{message}}<",
         "{{message}}&lt;|{{message}}&lt;"},
        {"none: the page as it stands", "<h1>Sorry</h1>\n", "Bad.", "<h1>Sorry</h1>\r\n"},
        {"at the very start and end", "{{message}}", "x", "x"},
        {"a broken placeholder is text", "{{message}{{ message}}", "x", "{{message}{{ message}}"},
        {"an empty page", "", "Bad.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(operatorPageBytes(c.html, c.text), "Content-Type:text/html\r\n\r\n" + c.body);
    }
}

TEST(OperatorPage, TheHeaderBlockIsTheProgramPagesOwn) {
    const struct {
        const char* status;
        std::string_view allowOrigin;
        long retryAfter;
    } cases[] = {
        {nullptr, {}, 0},
        {"400 Bad Request", {}, 0},
        {"429 Too Many Requests", {}, 3600},
        {"403 Forbidden", "https://www.example.org", 0},
        {"429 Too Many Requests", "https://www.example.org", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status != nullptr ? c.status : "no status");
        // "Bad." has nothing to escape and the page is only the placeholder, so the body is
        // exactly those four bytes and any other difference lies in the header block.
        EXPECT_EQ(operatorPageBytes("{{message}}", "Bad.", c.status, c.allowOrigin, c.retryAfter),
                  pageHeaderBytes(c.status, c.allowOrigin, c.retryAfter) + "Bad.");
    }
}

TEST(OperatorPage, TheFileIsReadWholeUpTo64KiBOrRefusedWithItsReason) {
    const TempFolder folder;
    const std::filesystem::path page = folder.path / "error.html";
    const std::string atLimit(OPERATOR_PAGE_LIMIT, 'a');
    const std::string name = page.string();
    // There before the cases, so that the system's reasons are those of the paths read.
    write(page, "x");
    // In "a\r\nb\rc\r\r\n" only a CR directly before an LF goes: of the last two CRs the first
    // stays, which gives "a\nb\rc\r\n". An empty file and a refused one both give empty `html`, so
    // only `fault` tells them apart.
    const struct {
        const char* what;
        std::string bytes;  // written to error.html before it is read
        std::string path;
        std::string html;
        std::string fault;
    } cases[] = {
        {"a page", "<p>{{message}}</p>\n", name, "<p>{{message}}</p>\n", ""},
        {"CR LF read as LF; a lone CR kept", "a\r\nb\rc\r\r\n", name, "a\nb\rc\r\n", ""},
        {"exactly 64 KiB", atLimit, name, atLimit, ""},
        {"one byte more", atLimit + "a", name, "", name + " is larger than 64 KiB"},
        {"an empty file", "", name, "", ""},
        {"missing", "", (folder.path / "none.html").string(), "",
         (folder.path / "none.html").string() +
             " does not exist: " + systemReasonFor((folder.path / "none.html").string())},
        {"a file where a folder should be", "x", name + "/error.html", "",
         name + "/error.html does not exist: " + systemReasonFor(name + "/error.html")},
        {"a folder", "", folder.path.string(), "", folder.path.string() + " is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written for each row, also for those that read another path: the row that uses
        // error.html as a folder needs it to be there as a plain file.
        write(page, c.bytes);
        const OperatorPage read = readOperatorPage(c.path);
        EXPECT_EQ(read.html, c.html);
        EXPECT_EQ(read.fault, c.fault);
    }
}
