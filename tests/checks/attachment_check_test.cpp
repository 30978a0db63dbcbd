#include "checks/attachment_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "support/error_texts.hpp"

namespace {

using namespace std::string_literals;

const std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj";
const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
const std::string zip = "PK\x03\x04\x14\0\x06\0"s;
const std::string webp = "RIFF\x24\0\0\0WEBPVP8 "s;
const std::string listed = "pdf png jpg jpeg gif webp txt csv docx odt";

// What the check gives for one file: its type, or the reason of its refusal.
std::string verdict(const std::string& name, const std::string& bytes,
                    const std::string& list = listed) {
    const FormFile file{"Upload", name, bytes};
    try {
        return std::string(attachments::contentTypeOf(file, list));
    } catch (const Exception& error) {
        EXPECT_EQ(error.getMessage(), cgiError("File type not allowed."));
        EXPECT_EQ(error.failure(), Failure::unsupportedType);
        const std::string detail = error.logDetail();
        std::string start = "file \"" + name + "\" in field \"Upload\": ";
        std::replace(start.begin(), start.end(), '\0', ' ');
        EXPECT_EQ(detail.substr(0, start.size()), start);
        return "refused: " + detail.substr(start.size());
    }
}

struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::string verdict;
};

}  // namespace

TEST(AttachmentCheck, TheBytesMustBeginAsTheExtensionSays) {
    const std::string notPdf = "refused: its bytes are not those of a pdf file";
    const Case cases[] = {
        {"a PDF", "cv.pdf", pdf, "application/pdf"},
        {"a PNG", "shot.png", png, "image/png"},
        {"a JPEG as jpg and as jpeg", "a.jpg", jpeg, "image/jpeg"},
        {"", "a.jpeg", jpeg, "image/jpeg"},
        {"GIF of both versions", "a.gif", "GIF87a\x01\0", "image/gif"},
        {"", "a.gif", "GIF89a\x01\0", "image/gif"},
        {"WebP", "a.webp", webp, "image/webp"},
        {"a ZIP-based office file", "cv.docx", zip,
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"", "cv.odt", zip, "application/vnd.oasis.opendocument.text"},
        {"UTF-8 text", "notes.txt",
         "Gr\xC3\xBC\xC3\x9F"
         "e\r\n",
         "text/plain; charset=UTF-8"},
        {"", "list.csv", "a,b\n1,2\n", "text/csv; charset=UTF-8"},
        {"an empty text", "empty.txt", "", "text/plain; charset=UTF-8"},
        {"a PNG named pdf", "cv.pdf", png, notPdf},
        {"a program named pdf", "cv.pdf", "MZ\x90\0"s, notPdf},
        {"a signature cut short", "cv.pdf", "%PDF", notPdf},
        {"a signature not at the start", "cv.pdf", " %PDF-1.7", notPdf},
        {"a PDF named png", "a.png", pdf, "refused: its bytes are not those of a png file"},
        {"RIFF that is no WebP", "a.webp", "RIFF\x24\0\0\0WAVEfmt "s,
         "refused: its bytes are not those of a webp file"},
        {"GIF of no version", "a.gif", "GIF88a", "refused: its bytes are not those of a gif file"},
        {"a ZIP named jpeg", "a.jpeg", zip, "refused: its bytes are not those of a jpeg file"},
        {"text with a NUL", "a.txt", "one\0two"s, "refused: its bytes are not those of a txt file"},
        {"text in Latin-1", "a.csv",
         "Gr\xFC\xDF"
         "e",
         "refused: its bytes are not those of a csv file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" " + c.name));
        EXPECT_EQ(verdict(c.name, c.bytes), c.verdict);
    }
}

TEST(AttachmentCheck, OnlyListedExtensionsPassAndDangerousOnesNeverInAnyDottedPart) {
    const Case cases[] = {
        {"letter case aside", "CV.PDF", pdf, "application/pdf"},
        {"", "cv.Pdf", pdf, "application/pdf"},
        {"dots before a harmless extension", "cv.2026.final.pdf", pdf, "application/pdf"},
        {"a stem that is a dangerous word", "exe.pdf", pdf, "application/pdf"},
        {"a name that is only an extension", ".pdf", pdf, "application/pdf"},
        {"not listed", "a.pptx", zip, "refused: the extension pptx is not listed"},
        {"not known", "a.zip", zip, "refused: the extension zip is not listed"},
        {"no extension", "cv", pdf, "refused: its name has no extension"},
        {"a trailing dot", "cv.pdf.", pdf, "refused: the extension  is not listed"},
        {"a trailing space", "cv.pdf ", pdf, "refused: the extension pdf  is not listed"},
        {"a program", "setup.exe", "MZ", "refused: the extension exe is never attached"},
        {"a double extension", "cv.exe.pdf", pdf, "refused: the extension exe is never attached"},
        {"", "invoice.pdf.js", pdf, "refused: the extension js is never attached"},
        {"in any letter case", "cv.ExE.pdf", pdf, "refused: the extension ExE is never attached"},
        {"a script", "run.ps1", "", "refused: the extension ps1 is never attached"},
        {"", "a.vbs.txt", "x", "refused: the extension vbs is never attached"},
        {"", "a.bat", "x", "refused: the extension bat is never attached"},
        {"", "a.cmd.txt", "x", "refused: the extension cmd is never attached"},
        {"", "a.scr", "x", "refused: the extension scr is never attached"},
        {"", "a.jar.pdf", pdf, "refused: the extension jar is never attached"},
        {"", "a.lnk", "x", "refused: the extension lnk is never attached"},
        {"", "a.reg.txt", "x", "refused: the extension reg is never attached"},
        {"", "a.iso", "x", "refused: the extension iso is never attached"},
        {"web documents", "page.html", "<html>", "refused: the extension html is never attached"},
        {"", "page.htm.txt", "<html>", "refused: the extension htm is never attached"},
        {"", "logo.svg", "<svg>", "refused: the extension svg is never attached"},
        {"", "a.xhtml", "<html>", "refused: the extension xhtml is never attached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" " + c.name));
        EXPECT_EQ(verdict(c.name, c.bytes), c.verdict);
    }
    // Listed or not, a program never passes.
    EXPECT_EQ(verdict("a.exe", "MZ", "exe pdf"), "refused: the extension exe is never attached");
    EXPECT_EQ(verdict("a.pdf", pdf, "txt, PDF"), "application/pdf");
    EXPECT_EQ(verdict("a.pdf", pdf, "pdfx"), "refused: the extension pdf is not listed");
}

TEST(AttachmentCheck, ANameWithAControlByteOrNothingLeftOrNotUtf8IsRefused) {
    const Case cases[] = {
        {"UTF-8", "Lebenslauf J\xC3\xBCrgen.pdf", pdf, "application/pdf"},
        {"a '\"', ';' and '\\'", "say \"hi\"; \\ now.pdf", pdf, "application/pdf"},
        {"empty", "", pdf, "refused: its name is empty"},
        {"a NUL", "cv\0.pdf"s, pdf, "refused: its name holds a control byte"},
        {"a line feed", "cv\n.pdf", pdf, "refused: its name holds a control byte"},
        {"a CR", "cv\r.pdf", pdf, "refused: its name holds a control byte"},
        {"a tab", "c\tv.pdf", pdf, "refused: its name holds a control byte"},
        {"DEL", "cv\x7F.pdf", pdf, "refused: its name holds a control byte"},
        {"Latin-1", "J\xFCrgen.pdf", pdf, "refused: its name is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verdict(c.name, c.bytes), c.verdict);
    }
}

TEST(AttachmentCheck, TheTableKnowsItsExtensionsAndNeverAttachesTheDangerousOnes) {
    for (const char* known : {"pdf", "PNG", "jpg", "jpeg", "gif", "webp", "txt", "csv", "docx",
                              "xlsx", "pptx", "odt", "ods", "odp"}) {
        EXPECT_TRUE(attachments::isKnownExtension(known)) << known;
        EXPECT_FALSE(attachments::isAlwaysRefused(known)) << known;
    }
    for (const char* refused : {"exe", "bat", "cmd",  "com", "scr", "pif",   "msi", "dll", "jar",
                                "js",  "jse", "vbs",  "vbe", "wsf", "wsh",   "ps1", "hta", "cpl",
                                "lnk", "reg", "html", "htm", "svg", "xhtml", "EXE"}) {
        EXPECT_TRUE(attachments::isAlwaysRefused(refused)) << refused;
        EXPECT_FALSE(attachments::isKnownExtension(refused)) << refused;
    }
    EXPECT_FALSE(attachments::isKnownExtension(""));
    EXPECT_FALSE(attachments::isAlwaysRefused(""));
}
