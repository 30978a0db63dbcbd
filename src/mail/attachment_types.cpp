/*
 * Decides by extension which files may go with a mail, under which Content-Type, and whether a
 * file's bytes bear out the extension it claims. One constant table drives this: a lookup finds
 * the extension's row, and the row's kind of content picks the test its bytes must pass. The list
 * of refused extensions stands apart and is not consulted by the other functions here, so a caller
 * has to ask about it separately. Nothing here changes state, and the views handed out point at
 * string literals, which last as long as the program.
 */
#include "mail/attachment_types.hpp"

#include "base/text.hpp"
#include "mail/encoded_words.hpp"
#include "mail/office_packages.hpp"

namespace attachments {

namespace {

// How a type's bytes are told.
enum class Content {
    signature,      // they begin with `signature`, or with `otherSignature` when it is given
    webp,           // "RIFF", four bytes of length, "WEBP"
    utf8Text,       // UTF-8 without NUL
    officeOpenXml,  // a zip holding "[Content_Types].xml" (mail/office_packages.hpp)
    openDocument,   // a zip that begins with a stored "mimetype" of the type itself
};

struct KnownType {
    std::string_view extension;
    // For the OpenDocument rows this is also the type that the package is tested against, so a
    // change here changes which files pass as well as the header.
    std::string_view contentType;
    Content content;
    // Built from a literal up to its first NUL, so a signature with a zero byte inside would be
    // cut short there.
    std::string_view signature;
    std::string_view otherSignature;
};

// Extensions are compared whole and stand without a dot, hence a row each for jpg and jpeg. A new
// row with a signature needs it filled in: every file begins with an empty one.
constexpr KnownType knownTypes[] = {
    {"pdf", "application/pdf", Content::signature, "%PDF-", {}},
    {"png", "image/png", Content::signature, "\x89PNG\r\n\x1A\n", {}},
    {"jpg", "image/jpeg", Content::signature, "\xFF\xD8\xFF", {}},
    {"jpeg", "image/jpeg", Content::signature, "\xFF\xD8\xFF", {}},
    {"gif", "image/gif", Content::signature, "GIF87a", "GIF89a"},
    {"webp", "image/webp", Content::webp, {}, {}},
    {"txt", "text/plain; charset=UTF-8", Content::utf8Text, {}, {}},
    {"csv", "text/csv; charset=UTF-8", Content::utf8Text, {}, {}},
    {"docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     Content::officeOpenXml,
     {},
     {}},
    {"xlsx",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     Content::officeOpenXml,
     {},
     {}},
    {"pptx",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     Content::officeOpenXml,
     {},
     {}},
    {"odt", "application/vnd.oasis.opendocument.text", Content::openDocument, {}, {}},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet", Content::openDocument, {}, {}},
    {"odp", "application/vnd.oasis.opendocument.presentation", Content::openDocument, {}, {}},
};

// What Gmail and Outlook refuse to carry, as they list it: programs, scripts, installers,
// shortcuts and disk images that run or mount when opened. And web documents, which run
// their scripts in the reader's browser.
constexpr std::string_view alwaysRefused[] = {
    "ade",
    "adp",
    "apk",
    "app",
    "appx",
    "appxbundle",
    "application",
    "appref-ms",
    "asp",
    "aspx",
    "asx",
    "bas",
    "bat",
    "bgi",
    "cab",
    "cer",
    "chm",
    "cmd",
    "cnt",
    "com",
    "cpl",
    "crt",
    "csh",
    "der",
    "diagcab",
    "diagcfg",
    "diagpack",
    "dll",
    "dmg",
    "ex",
    "ex_",
    "exe",
    "fxp",
    "gadget",
    "grp",
    "hlp",
    "hpj",
    "hta",
    "htc",
    "img",
    "inf",
    "ins",
    "iso",
    "isp",
    "its",
    "jar",
    "jnlp",
    "js",
    "jse",
    "ksh",
    "lib",
    "lnk",
    "mad",
    "maf",
    "mag",
    "mam",
    "maq",
    "mar",
    "mas",
    "mat",
    "mau",
    "mav",
    "maw",
    "mcf",
    "mda",
    "mdb",
    "mde",
    "mdt",
    "mdw",
    "mdz",
    "mjs",
    "msc",
    "msh",
    "msh1",
    "msh1xml",
    "msh2",
    "msh2xml",
    "mshxml",
    "msi",
    "msix",
    "msixbundle",
    "msp",
    "mst",
    "msu",
    "nsh",
    "ops",
    "osd",
    "pcd",
    "pif",
    "pl",
    "plg",
    "prf",
    "prg",
    "printerexport",
    "ps1",
    "ps1xml",
    "ps2",
    "ps2xml",
    "psc1",
    "psc2",
    "psd1",
    "psdm1",
    "pst",
    "py",
    "pyc",
    "pyo",
    "pyw",
    "pyz",
    "pyzw",
    "reg",
    "scf",
    "scr",
    "sct",
    "settingcontent-ms",
    "shb",
    "shs",
    "sys",
    "theme",
    "tmp",
    "url",
    "vb",
    "vbe",
    "vbp",
    "vbs",
    "vhd",
    "vhdx",
    "vsmacros",
    "vsw",
    "vxd",
    "webpnp",
    "website",
    "ws",
    "wsc",
    "wsf",
    "wsh",
    "xbap",
    "xll",
    "xnk",
    // web documents
    "htm",
    "html",
    "svg",
    "xhtml",
};

// The first row that matches, or null. The pointer leads into the constant table, so it stays
// valid and nobody frees it.
const KnownType* knownType(std::string_view extension) noexcept {
    for (const KnownType& type : knownTypes) {
        if (equalIgnoringCase(type.extension, extension)) {
            return &type;
        }
    }
    return nullptr;
}

bool contentMatches(const KnownType& type, std::string_view bytes) noexcept {
    switch (type.content) {
        case Content::signature:
            // The second signature counts only when the row has one: starts_with is true for an
            // empty view, so without that test any bytes would pass as a PDF.
            return bytes.starts_with(type.signature) ||
                   (!type.otherSignature.empty() && bytes.starts_with(type.otherSignature));
        case Content::webp:
            // The size test must come first: on a 5-byte file beginning with "RIFF", substr(8, 4)
            // would throw, and in a noexcept function that ends the program.
            return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
        case Content::utf8Text:
            // NUL is itself valid UTF-8, so it needs a search of its own.
            return bytes.find('\0') == std::string_view::npos && mail::isUtf8(bytes);
        case Content::officeOpenXml:
            // Only the bytes are passed, so docx, xlsx and pptx get the same answer for the same
            // file.
            return isOfficeOpenXml(bytes);
        case Content::openDocument:
            return isOpenDocument(bytes, type.contentType);
    }
    // Reached only by a value outside the enum, since each case returns; with no default, a
    // compiler can warn when a new kind lacks its case.
    return false;
}

}  // namespace

bool isKnownExtension(std::string_view extension) noexcept {
    return knownType(extension) != nullptr;
}

// No extension stands in both lists; one added to both would count as known and refused at once.
bool isAlwaysRefused(std::string_view extension) noexcept {
    for (const std::string_view refused : alwaysRefused) {
        if (equalIgnoringCase(refused, extension)) {
            return true;
        }
    }
    return false;
}

std::string_view contentTypeOfExtension(std::string_view extension) noexcept {
    const KnownType* type = knownType(extension);
    return type ? type->contentType : std::string_view();
}

bool bytesMatchExtension(std::string_view extension, std::string_view bytes) noexcept {
    const KnownType* type = knownType(extension);
    // The null test guards the dereference and makes an unknown extension fail whatever the bytes.
    return type != nullptr && contentMatches(*type, bytes);
}

}  // namespace attachments
