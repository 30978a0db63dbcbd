/*
 * Checks which uploaded files may be attached, and under which content type. Most tests are tables
 * of a file name and its bytes; each row goes through `verdict`, which calls
 * `attachments::contentTypeOf` and turns the returned type or the thrown refusal into one string
 * to compare. On a refusal `verdict` also checks the shape of the visitor's message and of the log
 * detail, so those rules are tested by every refused row. The smaller questions behind the check,
 * about extensions, hidden characters and bytes, are also asked directly. Where a row has more
 * than one reason for a refusal, the expected text fixes which one is reported first.
 */
#include "checks/attachment_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "checks/file_names.hpp"
#include "support/error_texts.hpp"
#include "support/stored_zip.hpp"

namespace {

using namespace std::string_literals;

// The samples hold little more than the opening bytes of each format. Those with a NUL inside need
// the `s` suffix, because a string built from a plain literal ends at the first NUL.
const std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj";
const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"s;
// Only the first 8 bytes of a ZIP entry's header, whose fixed part is 30 bytes long. It looks like
// a ZIP but has no entry name, so neither docx nor odt may accept it.
const std::string zip = "PK\x03\x04\x14\0\x06\0"s;
const std::string docx = docxLikeZip();
// Must stay above `odt`, which is built from it: the constants of one source file are initialized
// in the order they are defined.
const std::string odtType = "application/vnd.oasis.opendocument.text";
const std::string odt = storedZip({{"mimetype", odtType}, {"content.xml", "<office:document/>"}});
const std::string webp = "RIFF\x24\0\0\0WEBPVP8 "s;
const std::string listed = "pdf png jpg jpeg gif webp txt csv docx odt";

// The list as a refusal shows it: its entries joined by ", ".
std::string shownList(const std::string& list) {
    // `entry` gathers the bytes since the last separator. The space added to the list closes the
    // last entry, so no step is needed after the loop.
    std::string shown;
    std::string entry;
    for (const char c : list + " ") {
        if (c == ' ' || c == ',') {
            // An empty entry adds nothing, so runs of separators leave no gap: " PDF,docx ,,  txt"
            // becomes "PDF, docx, txt". The comma is put before an entry, and only when one is
            // already shown.
            shown += entry.empty() ? "" : (shown.empty() ? "" : ", ") + entry;
            entry.clear();
        } else {
            entry += c;
        }
    }
    return shown;
}

// What the check gives for one file: its type, or the reason of its refusal. A refusal's
// text names the file (a long one by its start) and the list; its log detail names the
// file, by its first 60 bytes when it is longer than 255.
std::string verdict(const std::string& name, const std::string& bytes,
                    const std::string& list = listed) {
    // The field name "Upload" comes back in the log detail, where the prefix expected below spells
    // it out.
    const FormFile file{"Upload", name, bytes};
    try {
        return std::string(attachments::contentTypeOf(file, list));
    } catch (const Exception& error) {
        const std::string message = error.getMessage();
        // The expected start goes through `cgiError` as a whole, so the comparison covers whatever
        // that call puts round the text.
        const std::string start = cgiError("File type not allowed: ");
        const std::string end = " Allowed: " + shownList(list) + ".";
        EXPECT_EQ(message.substr(0, start.size()), start);
        EXPECT_TRUE(message.ends_with(end)) << message;
        // 63 is 60 bytes of the name and "...", which also takes the place of the full stop. The
        // bound holds for a name of several MiB too, so a long name can't swell the page.
        EXPECT_LE(message.size(), start.size() + 63 + end.size());
        EXPECT_EQ(error.failure(), Failure::unsupportedType);
        const std::string detail = error.logDetail();
        // The log has another limit than the message: a name of up to 255 bytes is logged whole,
        // while the message cuts it after 60.
        const std::string logged = name.size() > 255 ? name.substr(0, 60) + "..." : name;
        std::string named = "file \"" + logged + "\" in field \"Upload\": ";
        // The log detail shows a NUL as a space, so the expected prefix is changed in the same
        // way. Other control bytes, such as a line feed, are expected unchanged.
        std::replace(named.begin(), named.end(), '\0', ' ');
        EXPECT_EQ(detail.substr(0, named.size()), named);
        // With the part that names the file cut off, only the reason is left, and the tables
        // needn't repeat the name in each expected text.
        return "refused: " + detail.substr(named.size());
    }
}

// One row of a table. An empty `what` marks a further example of the row above it, and `verdict`
// holds either a content type or "refused: " and the reason.
struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::string verdict;
};

}  // namespace

// Formats with a signature must have it whole and at offset 0: "%PDF" alone and " %PDF-1.7" both
// fail. txt and csv have none, so there the bytes must be UTF-8 without a NUL, which an empty file
// also meets.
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
        {"an Office Open XML package", "cv.docx", docx,
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"an OpenDocument text", "cv.odt", odt, odtType},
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
        {"a bare zip signature named docx", "a.docx", zip,
         "refused: its bytes are not those of a docx file"},
        {"", "a.odt", zip, "refused: its bytes are not those of a odt file"},
        {"text with a NUL", "a.txt", "one\0two"s, "refused: its bytes are not those of a txt file"},
        {"text in Latin-1", "a.csv",
         "Gr\xFC\xDF"
         "e",
         "refused: its bytes are not those of a csv file"},
    };
    for (const Case& c : cases) {
        // The inner parentheses make a `std::string` first; without them two plain character
        // pointers would be added, which doesn't compile.
        SCOPED_TRACE(c.what + (" " + c.name));
        EXPECT_EQ(verdict(c.name, c.bytes), c.verdict);
    }
}

// Every dotted part after the first counts as an extension for the dangerous ones, so "cv.exe.pdf"
// is refused while "exe.pdf" passes, its "exe" being the stem. Only the last part is looked up in
// the list.
TEST(AttachmentCheck, OnlyListedExtensionsPassAndDangerousOnesNeverInAnyDottedPart) {
    // The reason quotes the extension as it was sent, which is why "ExE" keeps its letter case,
    // "cv.pdf." gives two spaces round an empty extension and "cv.pdf " shows the trailing space.
    // An extension that is both dangerous and unlisted is reported as never attached.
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
    // The list may be separated by commas, spaces or both, and its letter case doesn't matter.
    EXPECT_EQ(verdict("a.pdf", pdf, "txt, PDF"), "application/pdf");
    // An entry must match as a whole: "pdfx" doesn't let "pdf" in, as a search for the text within
    // the list would.
    EXPECT_EQ(verdict("a.pdf", pdf, "pdfx"), "refused: the extension pdf is not listed");
}

TEST(AttachmentCheck, ANameWithAControlByteOrNothingLeftOrNotUtf8IsRefused) {
    // The bytes are those of a good PDF in each row, so a refusal can come only from the name. The
    // row with a NUL needs the `s` suffix, or the name would end at "cv" and be refused for having
    // no extension.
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

// The two answers exclude each other for every extension tried here, in either letter case.
// Someone who adds an extension to the table should add it to one of these lists, and so have both
// answers checked.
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
    // An empty extension, as a trailing dot leaves it, belongs to neither group; it is refused as
    // not listed.
    EXPECT_FALSE(attachments::isKnownExtension(""));
    EXPECT_FALSE(attachments::isAlwaysRefused(""));
}

namespace {

// Encodes one code point as UTF-8, in one to four bytes. U+00FC gives C3 BC and U+202E gives E2 80
// AE. Surrogates and values above U+10FFFF aren't checked for, so callers must not pass them.
std::string utf8(char32_t c) {
    std::string bytes;
    if (c < 0x80) {
        bytes += static_cast<char>(c);
    } else if (c < 0x800) {
        bytes += static_cast<char>(0xC0 | c >> 6);
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes += static_cast<char>(0xE0 | c >> 12);
        // The shift binds tighter than `&`, so this takes the middle six bits: for U+202E the
        // shift gives 0x80, the mask leaves 0, and the byte is 0x80.
        bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | c >> 18);
        bytes += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
    return bytes;
}

}  // namespace

// A mail program may show "=?charset?encoding?text?=" decoded, so a name has to pass both as sent
// and as decoded. In "=?utf-8?q?cv.exe?=.pdf" the middle part as sent is "exe?=", which is no
// known danger; only the decoded "cv.exe.pdf" shows the exe.
TEST(AttachmentCheck, ANameIsCheckedAlsoAsReadersShowItsEncodedWords) {
    const std::string exe =
        "refused: as readers decode it, \"cv.exe.pdf\": the extension exe is "
        "never attached";
    // In a Q word "=2E" is a dot and "_" a space; the B word "Y3YuZXhl" is base64 for "cv.exe".
    // Latin-1 is turned into UTF-8 before the check, so "=85" appears as C2 85, U+0085. The last
    // rows aren't valid words, because of an unknown encoding or a space inside, and are judged
    // only as they stand.
    const Case cases[] = {
        {"a Q word", "=?utf-8?q?cv.exe?=.pdf", pdf, exe},
        {"a B word", "=?utf-8?b?Y3YuZXhl?=.pdf", pdf, exe},
        {"charset and encoding in any case", "=?UtF-8?Q?cv=2Eexe?=.pdf", pdf, exe},
        {"two words, the space between them dropped", "=?utf-8?q?cv?= =?utf-8?q?=2Eexe?=.pdf", pdf,
         exe},
        {"a word with a language", "=?utf-8*en?q?cv.exe?=.pdf", pdf, exe},
        {"a path up", "=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fevil?=.pdf", pdf,
         "refused: as readers decode it, \"../../evil.pdf\": its name holds a path ('/' or "
         "'\\')"},
        {"a Windows path", "=?utf-8?q?..=5Cevil?=.pdf", pdf,
         "refused: as readers decode it, \"..\\evil.pdf\": its name holds a path ('/' or '\\')"},
        {"a line end", "=?utf-8?q?cv=0D=0ABcc:_x?=.pdf", pdf,
         "refused: as readers decode it, \"cv\r\nBcc: x.pdf\": its name holds a control byte"},
        {"a right-to-left override", "=?utf-8?q?cv=E2=80=AEfdp?=.pdf", pdf,
         "refused: as readers decode it, \"cv\xE2\x80\xAE"
         "fdp.pdf\": its name holds U+202E, which does not show as it is"},
        {"a C1 control in Latin-1", "=?iso-8859-1?q?cv=85?=.pdf", pdf,
         "refused: as readers decode it, \"cv\xC2\x85.pdf\": its name holds U+0085, which does "
         "not show as it is"},
        {"bytes that are no UTF-8", "=?utf-8?q?cv=FF?=.pdf", pdf,
         "refused: as readers decode it, \"cv\xFF.pdf\": its name is not UTF-8"},
        {"a word that decodes to a harmless name", "=?utf-8?q?report?=.pdf", pdf,
         "application/pdf"},
        {"Latin-1 that decodes to a harmless name", "=?iso-8859-1?q?J=FCrgen?=.pdf", pdf,
         "application/pdf"},
        {"a look-alike that is no word", "a=?b.pdf", pdf, "application/pdf"},
        {"", "=?utf-8?x?cv.exe?=.pdf", pdf, "application/pdf"},
        {"", "=?utf-8?q?cv .exe?=.pdf", pdf, "application/pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" " + c.name));
        EXPECT_EQ(verdict(c.name, c.bytes), c.verdict);
    }
}

TEST(AttachmentCheck, ANameOver255BytesIsRefusedBeforeAnythingElseIsRead) {
    // 251 letters and the four bytes of ".pdf" make exactly 255, the longest name that passes.
    const std::string at255 = std::string(251, 'a') + ".pdf";
    const std::string huge =
        std::string(static_cast<std::size_t>(7.9 * 1024 * 1024) - 4, 'a') + ".pdf";
    // The limit counts bytes, not characters: the two-byte letter, 250 letters and ".pdf" are 255
    // characters but 256 bytes. The huge name has 8283750 bytes, 7.9 MiB rounded down. The last
    // row also holds line feeds and ends in ".exe", yet only its length is reported, so the length
    // must be checked first.
    const Case cases[] = {
        {"255 bytes", at255, pdf, "application/pdf"},
        {"256 bytes", "a" + at255, pdf, "refused: its name is too long (256 bytes, more than 255)"},
        {"of UTF-8 characters", utf8(0xFC) + std::string(250, 'a') + ".pdf", pdf,
         "refused: its name is too long (256 bytes, more than 255)"},
        {"7.9 MiB", huge, pdf, "refused: its name is too long (8283750 bytes, more than 255)"},
        {"too long and a control byte", std::string(300, '\n') + ".exe", "MZ",
         "refused: its name is too long (304 bytes, more than 255)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verdict(c.name, c.bytes), c.verdict);
    }
}

TEST(AttachmentCheck, ANameWithACharacterThatDoesNotShowAsItIsIsRefused) {
    // These get a reason of their own, with the code point in it. The C1 controls belong here too,
    // and not with the control bytes below 0x20 and DEL, which the test above expects as "a
    // control byte".
    const char32_t hidden[] = {
        0x202A, 0x202B, 0x202C, 0x202D,  0x202E,  0x2066, 0x2067, 0x2068, 0x2069,  // bidi
        0x200E, 0x200F, 0x061C,                                                    // marks
        0x0080, 0x0085, 0x009F,                                                    // C1
        0x2028, 0x2029,                                                            // separators
        0x200B, 0x200C, 0x200D, 0x2060,  0x2061,  0x2064, 0xFEFF, 0x00AD,          // format
        0x0600, 0x180E, 0xFFF9, 0xE0001, 0xE007F,
    };
    for (const char32_t c : hidden) {
        char code[16];
        // At least four hex digits, as the refusal writes them: U+0085, but U+E0001. The longest
        // takes 7 characters and the closing NUL, well within the 16.
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        SCOPED_TRACE(code);
        EXPECT_EQ(
            verdict("invoice" + utf8(c) + "fdp.pdf", pdf),
            "refused: its name holds " + std::string(code) + ", which does not show as it is");
        EXPECT_TRUE(attachments::isHiddenCharacter(c));
    }
    // Their neighbours, and letters of other scripts, show as they are.
    for (const char32_t c : {0x007Eu, 0x00A0u, 0x00A9u, 0x00E9u, 0x0627u, 0x200Au, 0x2010u, 0x2030u,
                             0x206Fu + 1, 0x4E2Du, 0xFEFEu, 0x1F60Au, 0xE0080u}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(verdict("cv " + utf8(c) + ".pdf", pdf), "application/pdf");
        EXPECT_FALSE(attachments::isHiddenCharacter(c));
    }
}

TEST(AttachmentCheck, AnOfficeFileIsTheZipItsFormatDefines) {
    const std::string docxType =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    const std::string contentTypes = "<Types/>";
    const std::string program = "MZ\x90\0\x03\0\0\0This program cannot be run in DOS mode."s;
    const std::string odsType = "application/vnd.oasis.opendocument.spreadsheet";
    const std::string odpType = "application/vnd.oasis.opendocument.presentation";
    // The first entry's compressed size: past the end, or zip64's mark of a size given later.
    const std::string relsFirst =
        storedZip({{"_rels/.rels", "<Relationships/>"}, {"[Content_Types].xml", contentTypes}});
    std::string sizePastTheEnd = relsFirst;
    // Offset 18 of an entry's header holds its compressed size, four bytes with the lowest first,
    // so this reads as 0x7FFFFFFF. The content types are the second entry here, and the check has
    // to get past the first one to find them.
    sizePastTheEnd.replace(18, 4, "\xFF\xFF\xFF\x7F");
    std::string sizeGivenLater = relsFirst;
    sizeGivenLater.replace(18, 4, "\xFF\xFF\xFF\xFF");
    ZipEntry deflatedType{"mimetype", odtType};
    // Method 8 is deflate. The type must be readable in the file's bytes as they are, so an entry
    // marked as compressed doesn't count, even with the right name and place.
    deflatedType.method = 8;
    // The data ends in "PK", the two bytes every ZIP signature starts with, and its size is given
    // only after it. A search for the next entry must not take these two bytes for one.
    ZipEntry streamed{"word/document.xml", "<w:document/>PK"};
    streamed.sizesAfterData = true;
    // For docx, xlsx and pptx an entry named "[Content_Types].xml" is enough, at any place and in
    // any letter case; the three aren't told apart by their bytes, so `docx` passes as each.
    // OpenDocument is stricter: "mimetype" must be the first entry, spelled so, uncompressed, and
    // hold exactly the type of the extension. A file with the marks of both is refused as either.
    const Case cases[] = {
        {"a docx as Word writes it", "cv.docx", docx, docxType},
        {"an xlsx", "a.xlsx", docx,
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"a pptx", "a.pptx", docx,
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"the content types later", "cv.docx",
         storedZip({{"_rels/.rels", "<Relationships/>"},
                    {"word/document.xml", "<w:document/>"},
                    {"[Content_Types].xml", contentTypes}}),
         docxType},
        {"the content types after an entry sized after its data", "cv.docx",
         storedZip({streamed, {"[Content_Types].xml", contentTypes}}), docxType},
        {"the content types in another letter case", "cv.docx",
         storedZip({{"[content_types].XML", contentTypes}}), docxType},
        {"a zip of a program named docx", "cv.docx", storedZip({{"setup.exe", program}}),
         "refused: its bytes are not those of a docx file"},
        {"an entry that only ends in the name", "cv.docx",
         storedZip({{"x/[Content_Types].xml", contentTypes}}),
         "refused: its bytes are not those of a docx file"},
        {"the name only in an entry's bytes", "cv.docx",
         storedZip({{"a.txt", "[Content_Types].xml"}}),
         "refused: its bytes are not those of a docx file"},
        {"a size past the end", "cv.docx", sizePastTheEnd,
         "refused: its bytes are not those of a docx file"},
        {"a size given later", "cv.docx", sizeGivenLater, docxType},
        {"an OpenDocument named docx", "cv.docx", odt,
         "refused: its bytes are not those of a docx file"},
        {"an OpenDocument that also holds content types", "cv.docx",
         storedZip({{"mimetype", odtType}, {"[Content_Types].xml", contentTypes}}),
         "refused: its bytes are not those of a docx file"},
        {"", "cv.odt", storedZip({{"mimetype", odtType}, {"[Content_Types].xml", contentTypes}}),
         "refused: its bytes are not those of a odt file"},
        {"an odt", "cv.odt", odt, odtType},
        {"an ods", "a.ods", storedZip({{"mimetype", odsType}}), odsType},
        {"an odp", "a.odp", storedZip({{"mimetype", odpType}}), odpType},
        {"an odt of another type", "cv.odt", storedZip({{"mimetype", odsType}}),
         "refused: its bytes are not those of a odt file"},
        {"", "a.ods", odt, "refused: its bytes are not those of a ods file"},
        {"a type with a line end after it", "cv.odt", storedZip({{"mimetype", odtType + "\n"}}),
         "refused: its bytes are not those of a odt file"},
        {"a type cut short", "cv.odt", storedZip({{"mimetype", odtType.substr(0, 30)}}),
         "refused: its bytes are not those of a odt file"},
        {"a type compressed", "cv.odt", storedZip({deflatedType}),
         "refused: its bytes are not those of a odt file"},
        {"a type not first", "cv.odt",
         storedZip({{"content.xml", "<office:document/>"}, {"mimetype", odtType}}),
         "refused: its bytes are not those of a odt file"},
        {"a type entry of another name", "cv.odt", storedZip({{"MimeType", odtType}}),
         "refused: its bytes are not those of a odt file"},
        {"a docx named odt", "cv.odt", docx, "refused: its bytes are not those of a odt file"},
        {"a zip of a program named odt", "cv.odt", storedZip({{"setup.exe", program}}),
         "refused: its bytes are not those of a odt file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" " + c.name));
        // The list is given here because the default one has no xlsx, pptx, ods or odp, and those
        // rows would be refused before their bytes mattered.
        EXPECT_EQ(verdict(c.name, c.bytes, "docx xlsx pptx odt ods odp"), c.verdict);
    }
    // Cut anywhere, a file passes only once the header and name it needs are whole: every
    // read stays inside the bytes.
    const std::size_t namedDocx = 30 + std::string("[Content_Types].xml").size();
    // The first entry of `docx` is the one looked for, so 30 bytes of header and the 19 of its
    // name, 49 in all, decide it. At 48 bytes the answer must still be no; from 49 on the missing
    // rest, the entry's data included, makes no difference.
    for (std::size_t size = 0; size <= docx.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(attachments::bytesMatchExtension("docx", docx.substr(0, size)),
                  size >= namedDocx);
    }
    // An odt needs the entry's data as well: 30 bytes of header, 8 for "mimetype" and 39 for the
    // type make 77.
    const std::size_t typedOdt = 30 + 8 + odtType.size();
    for (std::size_t size = 0; size <= odt.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(attachments::bytesMatchExtension("odt", odt.substr(0, size)), size >= typedOdt);
    }
}

// Compares the message in full, where `verdict` looks only at its start, its end and its length.
// Each row is refused for its name or extension, so the single byte "x" as content plays no part.
TEST(AttachmentCheck, ARefusalNamesTheFileAsItCanBeShownAndTheListedTypes) {
    struct Row {
        const char* what;
        std::string name;
        std::string list;
        std::string text;
    };
    // Exactly 60 bytes, the most of a name that is shown uncut. With ".exe" after it, the message
    // shows these 60 and "...", so the extension that caused the refusal isn't seen.
    const std::string sixty = std::string(56, 'n') + ".pdf";
    // The cut never splits a character: after 59 letters a two-byte one would end at byte 61, so
    // only the 59 are shown. Each control byte, hidden character or byte that isn't UTF-8 becomes
    // one "?", so the three bytes of U+202E give a single one. Markup stays as it is, since
    // escaping is left to the page.
    const Row rows[] = {
        {"a program", "cv.exe", "pdf docx", "File type not allowed: cv.exe. Allowed: pdf, docx."},
        {"the list as the operator wrote it", "cv.exe", " PDF,docx ,,  txt",
         "File type not allowed: cv.exe. Allowed: PDF, docx, txt."},
        {"markup, which the page escapes", "<b>cv</b>.exe", "pdf",
         "File type not allowed: <b>cv</b>.exe. Allowed: pdf."},
        {"60 bytes", sixty + ".exe", "pdf",
         "File type not allowed: " + sixty + "... Allowed: pdf."},
        {"", sixty, "txt", "File type not allowed: " + sixty + ". Allowed: txt."},
        {"a character that would cross 60 bytes", std::string(59, 'n') + utf8(0xFC) + ".exe", "pdf",
         "File type not allowed: " + std::string(59, 'n') + "... Allowed: pdf."},
        {"7.9 MiB", std::string(static_cast<std::size_t>(7.9 * 1024 * 1024), 'n'), "pdf",
         "File type not allowed: " + std::string(60, 'n') + "... Allowed: pdf."},
        {"control bytes", "cv\r\nBcc: x.pdf", "pdf",
         "File type not allowed: cv??Bcc: x.pdf. Allowed: pdf."},
        {"a right-to-left override", "invoice" + utf8(0x202E) + "fdp.exe", "pdf",
         "File type not allowed: invoice?fdp.exe. Allowed: pdf."},
        {"a byte that is no UTF-8", "J\xFCrgen.pdf", "pdf",
         "File type not allowed: J?rgen.pdf. Allowed: pdf."},
        {"UTF-8 as it is", "J\xC3\xBCrgen.exe", "pdf",
         "File type not allowed: J\xC3\xBCrgen.exe. Allowed: pdf."},
        {"an encoded-word as it was sent", "=?utf-8?q?cv.exe?=.pdf", "pdf",
         "File type not allowed: =?utf-8?q?cv.exe?=.pdf. Allowed: pdf."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FormFile file{"Upload", row.name, "x"};
        try {
            // The result is dropped because a return is already the failure: only the exception
            // leads past the line below.
            attachments::contentTypeOf(file, row.list);
            ADD_FAILURE() << "passed";
        } catch (const Exception& error) {
            EXPECT_EQ(error.getMessage(), cgiError(row.text));
        }
    }
}
