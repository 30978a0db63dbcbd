/*
 * Feeds hand-built request bodies to CGI and compares what comes out with the expected fields,
 * files or error text. The first helpers write bodies the way browsers do, and formOf runs one
 * through a TextInput whose length is the body's own. Tests that care how far the reading goes
 * build the TextInput themselves and then look at its next byte or at the file position. The
 * second group of helpers serves file uploads: filesOf turns a request into a list of files plus a
 * single text, empty on success and otherwise the error with its log detail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi/form.hpp"
#include "cgi/multipart.hpp"
#include "cgi/text_stream.hpp"
#include "support/error_texts.hpp"
#include "support/raised.hpp"
#include "temp_file.hpp"

namespace {

using namespace std::string_literals;
using Arguments = std::vector<std::pair<std::string, std::string>>;

// cgiError wraps the bare sentence as the raised error carries it, so tests compare whole messages
// and a fault reported under another text fails.
const std::string malformed = cgiError("The form is malformed.");
// formOf passes no limits, and the default limits admit no file, so a file with content ends in
// this text there.
const std::string filesRefused = cgiError("Files are not supported.");

// The texts are copied into strings of their own, so the result outlives the list. Each copy ends
// at the first NUL: a value of "1", NUL, "2" arrives here as "1".
Arguments argumentsOf(const ArgumentList& list) {
    Arguments result;
    for (int i = 0; i < list.count(); ++i) {
        result.emplace_back(list.nameAt(i), list.valueAt(i));
    }
    return result;
}

// The form a request of this CONTENT_TYPE and body gives, its length the body's own.
Arguments formOf(const char* contentType, const std::string& body) {
    // CGI reads from this object by reference, so it needs a name. The CGI below is a temporary
    // that lasts until the end of the return expression, long enough for argumentsOf to copy the
    // texts out.
    TextInput input(body);
    return argumentsOf(CGI(std::to_string(body.size()).c_str(), input, contentType));
}

// One part as browsers write it: its headers, the empty line, its bytes, the line end.
std::string part(const std::string& boundary, const std::string& headers,
                 const std::string& content) {
    // The last CR LF is no part of the content: it belongs to the delimiter that follows. Content
    // "1" and then closing() gives "1\r\n--xyz--", whose value is "1", while content that ends in
    // CR LF keeps its own. The headers come without a final line end, several of them joined by CR
    // LF.
    return "--" + boundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

// The name goes between the quotes as it is, so a caller that wants a quote or a line end in it
// writes the browser's escape, such as %22, itself.
std::string field(const std::string& boundary, const std::string& name, const std::string& value) {
    return part(boundary, "Content-Disposition: form-data; name=\"" + name + "\"", value);
}

// The CR LF that must stand before a closing delimiter comes from the part written before it. Used
// alone, this gives a body that starts with its closing delimiter.
std::string closing(const std::string& boundary) {
    return "--" + boundary + "--\r\n";
}

// "; x1=1; x2=1 ..." with `count` parameters: more than any browser writes into one header.
std::string extraParameters(int count) {
    // The numbers keep the names distinct, so a refusal comes from the count and not from a
    // repeated name. A count of 2 gives "; x1=1; x2=1", ready to append to a header that already
    // has a value.
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "; x" + std::to_string(i) + "=1";
    }
    return text;
}

// The fields of the demo form as each browser posts them, every kind of value a visitor types.
struct BrowserCase {
    // Only names the case in a failure's trace; nothing is chosen by it.
    const char* browser;
    // Held as the Content-Type gives it, without the two dashes that part() and closing() put in
    // front.
    std::string boundary;
};

// These boundaries begin with dashes of their own, and a delimiter line adds two more: the four
// before "WebKit" become six in the body. A reader that skipped dashes instead of comparing the
// boundary byte for byte would go wrong here.
const BrowserCase browsers[] = {
    {"Chromium", "----WebKitFormBoundaryq3Lx7TQmUuXkVZ1a"},
    {"Firefox", "----geckoformboundary5c1d8f2b9e7a4f3c6d0e1b2a3c4d5e6f"},
    {"Firefox before 121", "---------------------------20547159232963496472310148497"},
};

}  // namespace

TEST(MultipartForm, BodiesAsBrowsersSendThemGiveTheFieldsInPartOrder) {
    for (const BrowserCase& browser : browsers) {
        SCOPED_TRACE(browser.browser);
        const std::string& b = browser.boundary;
        // The message holds an empty line and ends in CR LF. Only the first empty line of a part
        // ends its headers, and only the last CR LF before a delimiter is taken off, so the value
        // keeps both. The field after the unfilled file input shows that the reading goes on past
        // it.
        const std::string body =
            field(b, "SMTP", "127.0.0.1") + field(b, "Name", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m") +
            field(b, "Message", "one\r\n.two\r\n\r\nthree\r\n") +
            // A name's '"', CR and LF come as %22, %0D and %0A; a '%' of its own stays bare.
            field(b, "say %22hi%22%0D%0Anow", "quoted") + field(b, "100%", "sure") +
            field(b, "Empty", "") + field(b, "Topic", "first") + field(b, "Topic", "second") +
            // A file input that nobody filled.
            part(b,
                 "Content-Disposition: form-data; name=\"Upload\"; filename=\"\"\r\n"
                 "Content-Type: application/octet-stream",
                 "") +
            field(b, "File", "/thanks.html") + closing(b);
        // The unfilled Upload input leaves neither a field nor an error. The two Topic fields both
        // stay, in the order they were sent, because repeated names are not merged.
        const Arguments expected = {
            {"SMTP", "127.0.0.1"},
            {"Name", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m"},
            {"Message", "one\r\n.two\r\n\r\nthree\r\n"},
            {"say \"hi\"\r\nnow", "quoted"},
            {"100%", "sure"},
            {"Empty", ""},
            {"Topic", "first"},
            {"Topic", "second"},
            {"File", "/thanks.html"},
        };
        EXPECT_EQ(formOf(("multipart/form-data; boundary=" + b).c_str(), body), expected);
    }
}

TEST(MultipartForm, TheRulesOfTheFormatHoldBeyondWhatBrowsersSend) {
    const std::string type = "multipart/form-data; boundary=xyz";
    const std::string one = field("xyz", "a", "1");
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        Arguments args;
    };
    // In the quoted boundary the pair "\c" stands for "c", so the body's delimiters use "a bc".
    // The epilogue holds a line "--xyz", which starts nothing once the closing delimiter has been
    // met. The parameter limit counts the name or the boundary too, so fifteen extra ones make
    // sixteen. The value with a NUL is put together from two literals, since "\03" in one would be
    // a single octal escape.
    const Case cases[] = {
        {"no part at all", type, "--xyz--", {}},
        {"letter case of the type and the names",
         "Multipart/Form-Data; BOUNDARY=xyz",
         part("xyz", "content-DISPOSITION: Form-Data; NAME=\"a\"", "1") + closing("xyz"),
         {{"a", "1"}}},
        {"a quoted boundary with a space and a quoted pair",
         "multipart/form-data; charset=utf-8; boundary=\"a b\\c\"",
         field("a bc", "a", "1") + closing("a bc"),
         {{"a", "1"}}},
        {"blanks around the parameters",
         "multipart/form-data ;boundary=xyz ; x=y",
         one + closing("xyz"),
         {{"a", "1"}}},
        {"a preamble, padding after a delimiter, an epilogue",
         type,
         "ignored\r\n--xyz \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--xyz--"
         "\r\nignored too\r\n--xyz\r\n",
         {{"a", "1"}}},
        {"a name as a token, other headers, other parameters",
         type,
         part("xyz",
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Disposition: form-data ; x=\"1;2\" ; name=a",
              "1") +
             closing("xyz"),
         {{"a", "1"}}},
        {"only the upper-case escapes, a '\\' bare",
         type,
         field("xyz", "%0d%0a%41\\", "1") + closing("xyz"),
         {{"%0d%0a%41\\", "1"}}},
        {"an empty name", type, field("xyz", "", "1") + closing("xyz"), {{"", "1"}}},
        {"a value that holds the boundary but not after a line end, and a CR LF dashes",
         type,
         field("xyz", "a", "x--xyz\r\n-xyz\r\n--xy") + closing("xyz"),
         {{"a", "x--xyz\r\n-xyz\r\n--xy"}}},
        {"a value with byte 26, a lone CR and a NUL, handed out to the NUL",
         type,
         field("xyz", "a", "1\x1a\r2\0"s + "3") + closing("xyz"),
         {{"a", "1\x1a\r2"}}},
        {"an empty file part under another name of the parameter",
         type,
         part("xyz", "Content-Disposition: form-data; name=f; FILENAME*=UTF-8''x", "") + one +
             closing("xyz"),
         {{"a", "1"}}},
        {"the closing delimiter without its line end", type, one + "--xyz--", {{"a", "1"}}},
        {"sixteen parameters in one part, the most it may hold",
         type,
         part("xyz", "Content-Disposition: form-data; name=a" + extraParameters(15), "1") +
             closing("xyz"),
         {{"a", "1"}}},
        {"sixteen parameters in the Content-Type",
         type + extraParameters(15),
         one + closing("xyz"),
         {{"a", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(formOf(c.contentType.c_str(), c.body), c.args);
    }
}

// An empty filename does not excuse content: the third body has filename="" and a value of just CR
// LF, and those two bytes are enough to make it a file.
TEST(MultipartForm, AFileWithContentIsRefusedWhereverItStands) {
    const std::string type = "multipart/form-data; boundary=xyz";
    const std::string file =
        part("xyz",
             "Content-Disposition: form-data; name=\"Upload\"; filename=\"cv.pdf\"\r\n"
             "Content-Type: application/pdf",
             "%PDF-1.4");
    // The bodies place the file first, and after a good field. A field read before the file does
    // not rescue the form, which is refused as a whole.
    for (const std::string& body :
         {file + closing("xyz"), field("xyz", "a", "1") + file + closing("xyz"),
          part("xyz", "Content-Disposition: form-data; name=u; filename=\"\"", "\r\n") +
              closing("xyz"),
          // A name split into sections (RFC 2231) is a file's name too, with no plain one.
          part("xyz", "Content-Disposition: form-data; name=u; filename*0=\"cv.pdf\"", "x") +
              closing("xyz")}) {
        SCOPED_TRACE(testing::PrintToString(body));
        EXPECT_EQ(raisedMessage([&] { formOf(type.c_str(), body); }), filesRefused);
    }
}

TEST(MultipartForm, AnythingOutOfShapeIsMalformed) {
    const std::string type = "multipart/form-data; boundary=xyz";
    const std::string one = field("xyz", "a", "1");
    // One byte more than the 70 that the multipart format allows a boundary.
    const std::string seventyOne(71, 'b');
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
    };
    // Where the boundary itself is at fault, the body is written with that same boundary, so a
    // reader that let it pass would find a whole form and the case would fail. The repeated X3 is
    // likewise the only fault of its part: name, fourteen extras and X3 make sixteen parameters,
    // which is still within the limit. The second Content-Disposition line carries no name, so
    // what is refused is the second line and not a second name.
    const Case cases[] = {
        {"no boundary parameter", "multipart/form-data", one + closing("xyz")},
        {"another parameter only", "multipart/form-data; charset=utf-8", one + closing("xyz")},
        {"an empty boundary", "multipart/form-data; boundary=", one + closing("xyz")},
        {"an empty quoted boundary", "multipart/form-data; boundary=\"\"", closing("")},
        {"a quote left open", "multipart/form-data; boundary=\"xyz", one + closing("xyz")},
        {"a boundary of 71 bytes", "multipart/form-data; boundary=" + seventyOne,
         field(seventyOne, "a", "1") + closing(seventyOne)},
        {"a boundary with a byte it may not hold", "multipart/form-data; boundary=x@z",
         field("x@z", "a", "1") + closing("x@z")},
        {"a boundary that ends in a space", "multipart/form-data; boundary=\"xyz \"",
         field("xyz ", "a", "1") + closing("xyz ")},
        {"two boundaries", "multipart/form-data; boundary=xyz; Boundary=xyz", one + closing("xyz")},
        {"a parameter without a value", "multipart/form-data; boundary=xyz; charset",
         one + closing("xyz")},
        {"an empty body", type, ""},
        {"no delimiter", type, "a=1&b=2"},
        {"no closing delimiter", type, one},
        {"the closing delimiter cut short", type, one + "--xyz-"},
        {"a delimiter with more after it", type, "--xyzz\r\n" + one + closing("xyz")},
        {"a delimiter line with a bare line feed", type,
         "--xyz\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n" + closing("xyz")},
        {"headers without their empty line", type,
         "--xyz\r\nContent-Disposition: form-data; name=a\r\n--xyz--\r\n"},
        {"an empty part", type, "--xyz\r\n\r\n--xyz--\r\n"},
        {"a part without headers", type, part("xyz", "", "1") + closing("xyz")},
        {"a part without a name", type,
         part("xyz", "Content-Disposition: form-data", "1") + closing("xyz")},
        {"a part without a name but a filename", type,
         part("xyz", "Content-Disposition: form-data; filename=\"\"", "") + closing("xyz")},
        {"no Content-Disposition", type,
         part("xyz", "Content-Type: text/plain", "1") + closing("xyz")},
        {"two Content-Disposition lines", type,
         part("xyz", "Content-Disposition: form-data; name=a\r\nContent-Disposition: form-data",
              "1") +
             closing("xyz")},
        {"another disposition type", type,
         part("xyz", "Content-Disposition: attachment; name=a", "1") + closing("xyz")},
        {"a name given twice", type,
         part("xyz", "Content-Disposition: form-data; name=a; name=b", "1") + closing("xyz")},
        {"a parameter given twice in another letter case among many", type,
         part("xyz", "Content-Disposition: form-data; name=a" + extraParameters(14) + "; X3=2",
              "1") +
             closing("xyz")},
        {"seventeen parameters in one part", type,
         part("xyz", "Content-Disposition: form-data; name=a" + extraParameters(16), "1") +
             closing("xyz")},
        {"200,000 parameters in one part", type,
         part("xyz", "Content-Disposition: form-data; name=a" + extraParameters(200000), "1") +
             closing("xyz")},
        {"seventeen parameters in the Content-Type", type + extraParameters(16),
         one + closing("xyz")},
        {"a name left open", type,
         part("xyz", "Content-Disposition: form-data; name=\"a", "1") + closing("xyz")},
        {"a header line without a colon", type,
         part("xyz", "Content-Disposition: form-data; name=a\r\nno colon", "1") + closing("xyz")},
        {"a folded header line", type,
         part("xyz", "Content-Disposition: form-data;\r\n name=a", "1") + closing("xyz")},
        {"a malformed part after good ones", type,
         one + part("xyz", "Content-Disposition: form-data", "1") + closing("xyz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A form that is read without an error gives another text than this one, so accepting a
        // bad body fails as surely as reporting it wrongly.
        EXPECT_EQ(raisedMessage([&] { formOf(c.contentType.c_str(), c.body); }), malformed);
    }
}

TEST(MultipartForm, EveryOtherContentTypeKeepsTheUrlEncodedReading) {
    // The URL-encoded reading ends at the first line end, so c=3 must not appear.
    const std::string body = "a=1&b=2\r\nc=3";
    const Arguments urlEncoded = {{"a", "1"}, {"b", "2"}};
    // "text/plainx" and "multipart/form-datax" differ from a known type only by a letter at the
    // end, so they fail if types are compared by prefix. The cast gives the list one element type;
    // a bare nullptr beside string literals would not compile.
    for (const char* type :
         {static_cast<const char*>(nullptr), "", "application/x-www-form-urlencoded", "text/plainx",
          "text/html", "multipart/mixed; boundary=xyz", "multipart/form-datax; boundary=xyz",
          "form-data; boundary=xyz"}) {
        SCOPED_TRACE(type != nullptr ? type : "(absent)");
        EXPECT_EQ(formOf(type, body), urlEncoded);
    }
}

// enctype="text/plain" joins "name=value" lines with CR LF, so a value's own line ends and '='
// cannot be told from the encoding's: no reading of it is sound.
TEST(MultipartForm, APlainTextPostIsAnEncodingNotSupported) {
    // The type must be recognised whatever its letter case, with blanks around it and with a
    // parameter after it.
    for (const char* type : {"text/plain", "TEXT/Plain", " text/plain ; charset=UTF-8"}) {
        SCOPED_TRACE(type);
        // Made anew for each type, because the check at the end of the loop takes a byte from it.
        TextInput input("SMTP=127.0.0.1\r\nTo=a@example.org\r\n");
        try {
            // 34 is the exact size of the body, 14 + 2 + 16 + 2 bytes, so the length gives no
            // other reason to refuse the request.
            const CGI form("34", input, type);
            ADD_FAILURE() << "no error";
        } catch (const CGIException& error) {
            EXPECT_EQ(error.getMessage(), cgiError("The form's encoding is not supported."));
            EXPECT_EQ(error.failure(), Failure::unsupportedType);
        }
        EXPECT_EQ(input.get(), 'S');  // refused before a byte was read
    }
}

// The bytes must reach the parser as they were sent: no CR LF made one line feed, no end at
// byte 26, no end at a line feed, and not one byte past CONTENT_LENGTH, as the file shows.
TEST(MultipartForm, TheBodyIsReadAsSentAndNoFurtherThanTheLength) {
    // Holds the bytes that the URL-encoded reading treats as an end, a line end and byte 26, both
    // early and in front of a long run. The 70,000 bytes that follow carry the body past 64 KiB.
    const std::string value = "line one\r\nline two\x1a\r\n\x1a" + std::string(70000, 'x');
    const std::string body = field("xyz", "a", value) + closing("xyz");
    struct Case {
        std::string contentLength;
        std::string result;
    };
    // The body ends in "--xyz--" and CR LF. Two bytes less still leave the closing delimiter
    // whole; three less leave "--xyz-", which closes nothing. With length 0 the body is empty and
    // has no delimiter at all.
    const Case cases[] = {
        {std::to_string(body.size()), "ok"},
        {std::to_string(body.size() - 2), "ok"},  // the closing line end is not needed
        {std::to_string(body.size() - 3), malformed},
        {"0", malformed},
        // Past the input: the body was cut on its way, however whole its parts look.
        {"99999999999999999999", cgiError("The form arrived incomplete.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentLength);
        // The extra bytes stand where a reader that went past the length would take them, and the
        // file position would then show it.
        const FileHandle file = fileHolding(body + "trailing bytes");
        ASSERT_NE(file, nullptr);
        TextInput input(file.get());
        const std::string result = raisedMessage([&] {
            const CGI form(c.contentLength.c_str(), input, "multipart/form-data; boundary=xyz");
            // Reached only when the constructor raised nothing, so the refused lengths skip it.
            // The parentheses keep the macro from splitting its argument at the comma inside the
            // braces.
            EXPECT_EQ(argumentsOf(form), (Arguments{{"a", value}}));
        });
        EXPECT_EQ(result == nothingRaised ? "ok" : result, c.result);
        // The sixteen-odd bytes of a normal length never come near ten digits, so only the huge
        // length takes the first branch. There the whole file is read, the body and the 14 bytes
        // of "trailing bytes"; std::stol would throw on such a number.
        const long expectedPosition = c.contentLength.size() > 10
                                          ? static_cast<long>(body.size() + 14)
                                          : std::stol(c.contentLength);
        EXPECT_EQ(std::ftell(file.get()), expectedPosition);
    }
}

// The boundary is looked for before the body is touched. The length of 7 matches the input, so
// only the Content-Type can be at fault, and the first '-' must still be there to take.
TEST(MultipartForm, AContentTypeWithoutABoundaryLeavesTheInputUnread) {
    TextInput input("--xyz--");
    EXPECT_EQ(raisedMessage([&] { CGI form("7", input, "multipart/form-data"); }), malformed);
    EXPECT_EQ(input.get(), '-');
}

namespace {

// One file as the form reader hands it out.
struct File {
    // These are copies with their own memory: the form and the body it holds are gone by the time
    // filesOf returns.
    std::string field;
    std::string name;
    std::string bytes;
    // Lets EXPECT_EQ compare whole vectors of files, member by member and in order.
    bool operator==(const File&) const = default;
};

// The files of a request with this body, or the error it raised and its log detail.
std::string filesOf(const std::string& body, std::vector<File>& files, FormLimits limits = {}) {
    // Zero would refuse files altogether, so it is replaced by five here. A test of zero itself
    // has to build the CGI directly, as the one on limits does at its end.
    if (limits.maxFiles == 0) {
        limits.maxFiles = 5;
    }
    TextInput input(body);
    try {
        const CGI form(std::to_string(body.size()).c_str(), input,
                       "multipart/form-data; boundary=xyz", limits);
        for (const FormFile& file : form.files()) {
            files.push_back({file.field, file.name, std::string(file.bytes)});
            // The bytes are those of the body as read, not a copy of them.
            EXPECT_EQ(file.bytes.data() < form.files().front().bytes.data() + body.size(), true);
        }
        // Success requires that the form's fields are exactly a=1, so a body meant to pass must
        // include that field. A file that also slipped into the arguments would show up as "other
        // arguments".
        return argumentsOf(form) == Arguments{{"a", "1"}} ? "" : "other arguments";
    } catch (const Exception& error) {
        // An error without a log detail ends in " ()". The null check is needed because a
        // std::string must not be built from a null pointer.
        return std::string(error.getMessage()) + " (" +
               (error.logDetail() != nullptr ? error.logDetail() : "") + ")";
    }
}

// The parameters are placed raw after the name, so a caller can write filename, filename* or
// numbered sections in whatever order it wants. The field's name is fixed as "Upload".
std::string filePart(const std::string& parameters, const std::string& bytes) {
    return part("xyz",
                "Content-Disposition: form-data; name=\"Upload\"; " + parameters +
                    "\r\nContent-Type: application/octet-stream",
                bytes);
}

}  // namespace

TEST(MultipartForm, AFilesNameIsWhatFollowsItsPathAndItsBytesStayAsSent) {
    struct Case {
        const char* what;
        std::string parameters;
        std::string name;
    };
    // Escapes are undone before the path is cut: "..%2F..%2Fcv.pdf" becomes "../../cv.pdf" and
    // then "cv.pdf". Sections are sorted by number and joined before the cut, so "sh", "ae.p" and
    // "df" give "shae.pdf". filename* wins over sections, and sections win over a plain filename.
    // A backslash in these names is an ordinary character, even right before the closing quote,
    // unlike in the quoted boundary above.
    const Case cases[] = {
        {"a plain name", "filename=\"cv.pdf\"", "cv.pdf"},
        {"a Windows browser's fake path", "filename=\"C:\\fakepath\\cv.pdf\"", "cv.pdf"},
        {"a path that climbs", "filename=\"../../etc/cv.pdf\"", "cv.pdf"},
        {"both slashes, the last one counts", "filename=\"a\\b/c\\cv.pdf\"", "cv.pdf"},
        {"nothing after the last slash", "filename=\"dir/\"", ""},
        {"the browser's escapes undone", "filename=\"say %22hi%22%0D%0A.pdf\"",
         "say \"hi\"\r\n.pdf"},
        {"a ';' inside the quotes", "filename=\"a;b.pdf\"", "a;b.pdf"},
        {"filename* in UTF-8", "filename*=UTF-8''J%C3%BCrgen%20cv.pdf", "J\xC3\xBCrgen cv.pdf"},
        {"filename* with a language", "filename*=utf-8'de'%E2%82%AC.pdf", "\xE2\x82\xAC.pdf"},
        {"filename* before filename", "filename=\"old.pdf\"; filename*=utf-8''new.pdf", "new.pdf"},
        {"filename* with a path", "filename*=utf-8''..%2F..%2Fcv.pdf", "cv.pdf"},
        {"a NUL escaped in filename*", "filename*=utf-8''a%00.pdf", "a\0.pdf"s},
        {"only a first section, no plain filename", "filename*0=\"cv.pdf\"", "cv.pdf"},
        {"sections joined in number order, whatever order they stand in",
         "filename*1=\"ae.p\"; filename*0=\"sh\"; FILENAME*2=df", "shae.pdf"},
        {"encoded sections, the first with the charset",
         "filename*0*=utf-8''J%C3%BC; filename*1=rgen; filename*2*=%20cv.pdf",
         "J\xC3\xBCrgen cv.pdf"},
        {"sections with a path", "filename*0=\"C:\\fakepath\\\"; filename*1=cv.pdf", "cv.pdf"},
        {"sections before filename", "filename=\"old.pdf\"; filename*0=new.pdf", "new.pdf"},
        {"filename* before sections", "filename*0=old.pdf; filename*=utf-8''new.pdf", "new.pdf"},
        {"a section number with a leading zero is another parameter",
         "filename=\"cv.pdf\"; filename*01=x", "cv.pdf"},
    };
    // Contains a NUL and a CR LF followed by "--xy", one letter short of the delimiter. The s
    // suffix keeps the bytes after the NUL, which a plain literal would lose on its way into the
    // string.
    const std::string bytes = "%PDF-1.7\r\n--xy\0\r\n\xFF"s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<File> files;
        EXPECT_EQ(
            filesOf(filePart(c.parameters, bytes) + field("xyz", "a", "1") + closing("xyz"), files),
            "");
        EXPECT_EQ(files, (std::vector<File>{{"Upload", c.name, bytes}}));
    }
}

TEST(MultipartForm, OnlyAPartWithAFilenameAndBytesIsAFile) {
    std::vector<File> files;
    // Four parts, of which one counts as a file. The Content-Type does not decide it, since the
    // first part becomes the field a=1 that filesOf asks for, and a filename without bytes is
    // passed over without an error.
    const std::string body =
        // A part with a type but no filename is a field, as RFC 7578 has it.
        part("xyz", "Content-Disposition: form-data; name=a\r\nContent-Type: application/pdf",
             "1") +
        // An empty file input, and an empty file.
        filePart("filename=\"\"", "") + filePart("filename=\"empty.pdf\"", "") +
        // A file with bytes but no name is a file still: its check refuses it.
        filePart("filename=\"\"", "x") + closing("xyz");
    EXPECT_EQ(filesOf(body, files), "");
    EXPECT_EQ(files, (std::vector<File>{{"Upload", "", "x"}}));
}

TEST(MultipartForm, EachFileLimitHoldsAtItsValueAndRefusesPastIt) {
    // Writes one file for each size, named f0.pdf, f1.pdf and so on, so the error's detail tells
    // which of them was refused.
    const auto filesOfSizes = [](std::vector<std::size_t> sizes, FormLimits limits) {
        std::string body = field("xyz", "a", "1");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            body +=
                filePart("filename=\"f" + std::to_string(i) + ".pdf\"", std::string(sizes[i], 'x'));
        }
        std::vector<File> files;
        return filesOf(body + closing("xyz"), files, limits);
    };
    FormLimits limits;
    limits.maxFiles = 2;
    limits.maxFileBytes = 10;
    // Two files of 10 bytes pass a limit of 10, so the limit is on each file and not on their sum.
    EXPECT_EQ(filesOfSizes({10, 10}, limits), "");
    EXPECT_EQ(filesOfSizes({10, 11}, limits),
              cgiError("The file is too large.") +
                  " (file \"f1.pdf\" in field \"Upload\": 11 bytes, more than 10)");
    EXPECT_EQ(filesOfSizes({1, 1, 1}, limits),
              cgiError("Too many files.") + " (file \"f2.pdf\" in field \"Upload\": more than 2)");
    // The first fault in body order is the one reported.
    EXPECT_EQ(filesOfSizes({11, 1, 1}, limits),
              cgiError("The file is too large.") +
                  " (file \"f0.pdf\" in field \"Upload\": 11 bytes, more than 10)");
    // Goes without the field a=1, which does not matter here because the form must be refused
    // before its arguments are looked at.
    const std::string oneFile = filePart("filename=\"a.pdf\"", "x") + closing("xyz");
    TextInput input(oneFile);
    // maxFiles keeps its default, while maxFileBytes leaves ample room for the one byte, so the
    // size cannot be what refuses the file.
    FormLimits none;
    none.maxFileBytes = 10;
    try {
        const CGI form(std::to_string(oneFile.size()).c_str(), input,
                       "multipart/form-data; boundary=xyz", none);
        ADD_FAILURE() << "no file may pass when files are off";
    } catch (const CGIException& error) {
        EXPECT_EQ(error.getMessage(), filesRefused);
        EXPECT_EQ(error.failure(), Failure::badForm);
    }
}

TEST(MultipartForm, AFilenameStarThatCannotBeReadIsMalformed) {
    // The faults are a charset other than UTF-8, missing quote marks around the language, a '%'
    // without two hex digits, and sections that skip a number, do not start at 0 or give one
    // twice. A bad escape is an error here, while the URL-encoded decoding turns "%zz" into a
    // byte.
    for (const char* parameters :
         {"filename*=iso-8859-1''caf%E9.pdf", "filename*=cv.pdf", "filename*=utf-8'cv.pdf",
          "filename*=utf-8''a%2.pdf", "filename*=utf-8''a%zz.pdf", "filename*=utf-8''a%",
          "filename*0*=iso-8859-1''caf%E9.pdf", "filename*0=cv; filename*1*=a%zz.pdf",
          "filename*0=cv; filename*2=.pdf", "filename*1=cv.pdf",
          "filename*0=cv; filename*0*=utf-8''cv.pdf", "filename*0=cv; filename*123=.pdf"}) {
        SCOPED_TRACE(parameters);
        std::vector<File> files;
        // The empty parentheses mean that the error carries no log detail. A name that was
        // accepted would give "other arguments" instead, as the body has no field a=1.
        EXPECT_EQ(filesOf(filePart(parameters, "x") + closing("xyz"), files), malformed + " ()");
    }
}
