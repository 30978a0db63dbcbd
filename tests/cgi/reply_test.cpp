/*
 * Checks the bytes of the redirect and of the HTML page, and when they leave the program. Most
 * tests write into a string through redirectBytes() or pageBytes() and compare the whole reply
 * with pageHead, the text and pageFoot. The last two use a real file, because buffering and failed
 * writes show only there, and take the string results as their reference.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cgi/reply.hpp"
#include "cgi/text_stream.hpp"
#include "temp_file.hpp"

namespace {

// Fixes the title as "Error"; a test with another title has to spell out its own head.
const std::string pageHead = "<html>\r\n<head>\r\n<title>Error</title>\r\n</head>\r\n<body>\r\n";
const std::string pageFoot = "</body>\r\n</html>\r\n";

std::string redirectBytes(const char* location) {
    std::string sink;
    TextOutput out(sink);
    writeRedirect(out, location);
    return sink;
}

// The status defaults to null, which leaves the Status line out.
std::string pageBytes(const char* title, const char* text, bool cacheable,
                      const char* status = nullptr) {
    std::string sink;
    TextOutput out(sink);
    writePage(out, title, text, cacheable, status);
    return sink;
}

TEST(Reply, ARedirectIsTheLocationWithoutItsLineBreaksThenAnEmptyLine) {
    // CR and LF are removed one by one, paired or not, so a target cannot start a header line of
    // its own. Other characters stay: '&' and '<' are not escaped.
    const std::pair<const char*, std::string> cases[] = {
        {"/done.html", "Location: /done.html\r\n\r\n"},
        {"", "Location: \r\n\r\n"},
        {"/a\r\nb", "Location: /ab\r\n\r\n"},
        {"/a\rb\nc", "Location: /abc\r\n\r\n"},
        {"\r\n\n\r", "Location: \r\n\r\n"},
        {"http://x/?a=1&b=<2>", "Location: http://x/?a=1&b=<2>\r\n\r\n"},
    };
    for (const auto& [location, bytes] : cases) {
        SCOPED_TRACE(testing::PrintToString(location));
        EXPECT_EQ(redirectBytes(location), bytes);
        // The target the operator's check reads is the one written.
        EXPECT_EQ("Location: " + redirectTarget(location) + "\r\n\r\n", bytes);
    }
}

TEST(Reply, APageHasItsHeaderBlockThenTheDocumentLineByLine) {
    EXPECT_EQ(pageBytes("Error", "Bad.", true),
              "Content-Type:text/html\r\n\r\n" + pageHead + "Bad.\r\n" + pageFoot);
    EXPECT_EQ(
        pageBytes("Error", "Bad.", false),
        "Content-Type:text/html\r\nPragma: no-cache\r\n\r\n" + pageHead + "Bad.\r\n" + pageFoot);
}

TEST(Reply, AStatusStandsBeforeEveryOtherHeaderLineAndChangesNothingAfterIt) {
    EXPECT_EQ(pageBytes("Error", "Bad.", true, "400 Bad Request"),
              "Status: 400 Bad Request\r\nContent-Type:text/html\r\n\r\n" + pageHead + "Bad.\r\n" +
                  pageFoot);
    EXPECT_EQ(pageBytes("Error", "Bad.", false, "502 Bad Gateway"),
              "Status: 502 Bad Gateway\r\nContent-Type:text/html\r\nPragma: no-cache\r\n\r\n" +
                  pageHead + "Bad.\r\n" + pageFoot);
}

TEST(Reply, ThePageTextIsEscapedInOnePassAndKeepsItsLineBreaks) {
    // One pass means that the '&' of a new "&lt;" is not escaped again, while an "&amp;" in the
    // text becomes "&amp;amp;". Each LF gains a CR even if one is already there, so CR LF turns
    // into CR CR LF.
    const std::pair<const char*, std::string> cases[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
        {"\"quoted\" 'too' %s", "\"quoted\" 'too' %s"},
        {"one\r\ntwo", "one\r\r\ntwo"},
        {"one\ntwo", "one\r\ntwo"},
        {"<<&>>", "&lt;&lt;&amp;&gt;&gt;"},
    };
    for (const auto& [text, escaped] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(pageBytes("Error", text, true),
                  "Content-Type:text/html\r\n\r\n" + pageHead + escaped + "\r\n" + pageFoot);
    }
}

TEST(Reply, TheTitleGoesOutUnescaped) {
    // The line feed in the title still becomes CR LF, and the empty text still takes up a line of
    // its own.
    EXPECT_EQ(pageBytes("a<b>&\nc", "", true),
              "Content-Type:text/html\r\n\r\n<html>\r\n<head>\r\n<title>a<b>&\r\nc</title>\r\n"
              "</head>\r\n<body>\r\n\r\n" +
                  pageFoot);
}

// The web server may read the reply while the program still waits on the mail server, so each
// writer hands over everything before it returns, even into a stream that buffers a lot.
TEST(Reply, EverythingWrittenIsHandedOverWhenAWriterReturns) {
    // Declared before the handle, so the file is closed before it is removed.
    NamedTempFile target;
    FileHandle file(std::fopen(target.name().c_str(), "wb"), std::fclose);
    ASSERT_NE(file, nullptr);
    // With a full buffer of 1048576 bytes, nothing this short reaches the file without a flush.
    // The call has to come before the first use of the stream.
    ASSERT_EQ(std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20), 0);
    TextOutput out(file.get());

    writeRedirect(out, "/done.html");
    // contents() opens the file anew and so sees only what has left the buffer.
    EXPECT_EQ(target.contents(), redirectBytes("/done.html"));
    writePage(out, "Error", "Bad.", false);
    EXPECT_EQ(target.contents(), redirectBytes("/done.html") + pageBytes("Error", "Bad.", false));
}

// The redirect goes out before the goodbye to the mail server; if the web server has gone by
// then, the error page that follows is dropped too, and neither writer complains.
TEST(Reply, AfterAFailedWriteBothWritersDropTheirBytesSilently) {
    NamedTempFile target;
    // Opened for reading only, so the first write is bound to fail.
    FileHandle file(std::fopen(target.name().c_str(), "rb"), std::fclose);
    ASSERT_NE(file, nullptr);
    TextOutput out(file.get());
    writeRedirect(out, "/done.html");
    ASSERT_TRUE(out.failed());

    // The same handle can now be written to and has its error mark cleared, so only the failure
    // remembered by the TextOutput can keep the next bytes back.
    ASSERT_EQ(std::freopen(target.name().c_str(), "wb", file.get()), file.get());
    writePage(out, "Error", "Bad.", true);
    writeRedirect(out, "/again.html");
    // Pushes out anything still buffered, so an empty file proves that nothing was written.
    std::fflush(file.get());
    EXPECT_EQ(target.contents(), "");
}

}  // namespace
