/*
 * Pins down the MIME headers and the boundary that attachments are sent with, comparing names byte
 * for byte or decoding them back. A plain name must appear as a quoted string in both headers;
 * other names go percent-encoded in filename*, split into numbered sections when long, and as
 * encoded-words in name=. The long-name test rebuilds the name by splitting the headers into
 * lines, joining the filename sections and undoing their escapes. The last test draws boundaries
 * repeatedly and checks their form and that they differ.
 */
#include "mail/attachment.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mail/encoded_words.hpp"
#include "support/encoded_word_reader.hpp"

namespace {

// Expects every line, the last one included, to end in CR LF, because the next start is counted
// from the CR LF just found. The pieces come back without it, so their sizes compare directly with
// a limit that excludes the line end.
std::vector<std::string> linesOf(const std::string& headers) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < headers.size();) {
        const std::size_t end = headers.find("\r\n", start);
        lines.push_back(headers.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

TEST(AttachmentHeaders, APlainNameIsAQuotedStringInBothPlaces) {
    const mail::Attachment pdf{"cv 2026 (final).pdf", "application/pdf", "%PDF-"};
    EXPECT_EQ(mail::attachmentHeaders(pdf),
              "Content-Type: application/pdf;\r\n"
              " name=\"cv 2026 (final).pdf\"\r\n"
              "Content-Disposition: attachment;\r\n"
              " filename=\"cv 2026 (final).pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n");
}

TEST(AttachmentHeaders, AnyOtherNameGoesAsRfc2231AndEncodedWordsOnLinesOf78AtMost) {
    struct Case {
        const char* what;
        std::string name;
        std::string disposition;  // the filename lines, exactly
    };
    // The last two names sit on either side of the limit: LIMIT - 3 letters plus ".pdf" is LIMIT +
    // 1 bytes and must be split, LIMIT - 4 plus ".pdf" is exactly LIMIT and stays quoted.
    const Case cases[] = {
        {"UTF-8", "J\xC3\xBCrgen.pdf", " filename*=utf-8''J%C3%BCrgen.pdf"},
        {"a '\"' and a '\\'", "say \"hi\" \\.pdf", " filename*=utf-8''say%20%22hi%22%20%5C.pdf"},
        {"a ';' and a '%' in a plain name stay plain", "a;b%.pdf", " filename=\"a;b%.pdf\""},
        {"plain but one byte too long", std::string(mail::PLAIN_NAME_LIMIT - 3, 'a') + ".pdf",
         " filename*0*=utf-8''" + std::string(mail::PLAIN_NAME_LIMIT - 9, 'a') + ";\r\n" +
             " filename*1*=aaaaaa.pdf"},
        {"plain at the limit", std::string(mail::PLAIN_NAME_LIMIT - 4, 'a') + ".pdf",
         " filename=\"" + std::string(mail::PLAIN_NAME_LIMIT - 4, 'a') + ".pdf\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string headers = mail::attachmentHeaders({c.name, "application/pdf", "%PDF-"});
        // The CR LF after the expected text makes the match complete: a further section or
        // parameter following it would fail.
        EXPECT_NE(headers.find("Content-Disposition: attachment;\r\n" + c.disposition + "\r\n"),
                  std::string::npos)
            << headers;
    }
    // Long names, each character taking one to four bytes: no line past 78, no section
    // splits a character's escapes, and the sections and the words hold the whole name.
    for (const std::string character :
         {"a", "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x8A", "\""}) {
        SCOPED_TRACE(character);
        // With ".pdf" the names run from 204 bytes for "a" to 804 for the four-byte character.
        std::string name;
        for (int i = 0; i < 200; ++i) {
            name += character;
        }
        name += ".pdf";
        const std::string headers = mail::attachmentHeaders({name, "application/pdf", "x"});
        std::string sections;
        for (const std::string& line : linesOf(headers)) {
            EXPECT_LE(line.size(), mail::HEADER_LINE_LIMIT) << line;
            const std::size_t equals = line.find("*=");
            if (line.starts_with(" filename*")) {
                std::string value = line.substr(equals + 2);
                // None of these names holds a ';', so the first one ends a section. The last
                // section has none, and the substr then keeps all of it.
                value = value.substr(0, value.find(';'));
                // Only the first section carries the charset prefix, 7 characters long; the later
                // ones are bare text to append.
                sections += value.starts_with("utf-8''") ? value.substr(7) : value;
            }
        }
        std::string decoded;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            if (sections[i] == '%') {
                // For "%C3" the digits "C3" give 195, the byte 0xC3; skipping 2 here and 1 in the
                // loop passes the whole escape.
                decoded += static_cast<char>(std::stoi(sections.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += sections[i];
            }
        }
        EXPECT_EQ(decoded, name);
    }
}

// Readers decode what looks like an encoded-word even inside a quoted name, so such a name is
// never written as it is: filename* carries it percent-encoded, and name= as encoded-words
// that decode to the literal name.
TEST(AttachmentHeaders, ANameThatLooksLikeAnEncodedWordGoesEncoded) {
    struct Case {
        std::string name;
        std::string disposition;
    };
    const Case cases[] = {
        {"=?utf-8?q?cv.exe?=.pdf", " filename*=utf-8''%3D%3Futf-8%3Fq%3Fcv.exe%3F%3D.pdf"},
        {"=?UTF-8?Q?=2E=2E=2Fevil?=.pdf",
         " filename*=utf-8''%3D%3FUTF-8%3FQ%3F%3D2E%3D2E%3D2Fevil%3F%3D.pdf"},
        {"a=?b.pdf", " filename*=utf-8''a%3D%3Fb.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(mail::isPlainName(c.name));
        const std::string headers = mail::attachmentHeaders({c.name, "application/pdf", "%PDF-"});
        EXPECT_NE(headers.find("Content-Disposition: attachment;\r\n" + c.disposition + "\r\n"),
                  std::string::npos)
            << headers;
        const std::string start = "Content-Type: application/pdf;\r\n name=\"";
        // Must stop the test on a mismatch, since the name is cut out by counting from the length
        // of this prefix.
        ASSERT_TRUE(headers.starts_with(start)) << headers;
        const std::size_t end = headers.find('"', start.size());
        // One decoding must give the name as typed: the second case has to come back with its
        // literal "=2E=2E=2F", not as "../".
        EXPECT_EQ(decodedWords(headers.substr(start.size(), end - start.size())), c.name);
    }
    // Only '=' directly followed by '?' rules a name out; the two characters apart, or in the
    // order "?=", leave it plain.
    EXPECT_TRUE(mail::isPlainName("a=b?.pdf"));
    EXPECT_TRUE(mail::isPlainName("a?=b.pdf"));
}

TEST(AttachmentBoundary, ABoundaryIsRandomAndInNoContent) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // The second content holds just the two-character prefix, which alone must not upset the
        // choice.
        const std::string boundary = mail::multipartBoundary({"text", "=_"});
        // 34 is "=_" plus 32 lowercase hex digits.
        EXPECT_EQ(boundary.size(), 34u);
        EXPECT_EQ(boundary.substr(0, 2), "=_");
        EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 2), std::string::npos);
        seen.insert(boundary);
    }
    // The set drops duplicates, so 20 entries mean that no two draws were equal.
    EXPECT_EQ(seen.size(), 20u);
}
