// A finished mail without its files: the header fields as they were, and of a multipart body
// the text part alone, closed by the last delimiter; any other mail as it is.
#include <gtest/gtest.h>

#include <string>

#include "mail/message_builder.hpp"
#include "mail/text_part_alone.hpp"

namespace {

mail::Message built(const std::string& text, const std::vector<std::string>& files) {
    mail::MessageBuilder builder;
    builder.setTo("owner@example.org");
    builder.setFrom("visitor@example.net");
    builder.setSubject("Quote");
    builder.setBody(text.c_str(), mail::BODY_WRAP_WIDTH);
    for (const std::string& bytes : files) {
        builder.attach({"notes.txt", "text/plain", bytes});
    }
    return std::move(builder).finish("forms.example.org", 1798850000);
}

TEST(TextPartAlone, AMultipartMailKeepsItsFieldsAndItsTextAndLosesItsFiles) {
    const std::string text = "Twenty oak chairs, please.\n--not a boundary\n";
    const struct {
        const char* what;
        std::vector<std::string> files;
    } cases[] = {
        {"one file", {std::string(2000, 'a')}},
        {"two files", {"first file\n", "second file\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const mail::Message whole = built(text, c.files);
        const mail::Message alone = mail::textPartAlone(whole);
        EXPECT_EQ(alone.headerFields(), whole.headerFields());
        EXPECT_EQ(alone.sender(), whole.sender());
        EXPECT_EQ(alone.recipients(), whole.recipients());
        // The text part as the whole mail has it, up to the delimiter of the first file.
        const std::string& body = whole.body();
        const std::size_t firstFile = body.find("\r\n--", body.find("--not a boundary") + 16);
        const std::string boundary = body.substr(2, body.find("\r\n") - 2);
        EXPECT_EQ(alone.body(), body.substr(0, firstFile) + "\r\n--" + boundary + "--\r\n");
        EXPECT_EQ(alone.body().find("notes.txt"), std::string::npos);
    }
}

TEST(TextPartAlone, AMailWithoutFilesIsAsItWas) {
    const mail::Message plain = built("Hello\n", {});
    EXPECT_EQ(mail::textPartAlone(plain), plain);
    const mail::Message odd("a@example.net", {"b@example.org"},
                            {"Content-Type: multipart/mixed; boundary=B\r\n"}, "no parts\r\n");
    EXPECT_EQ(mail::textPartAlone(odd), odd);
}

}  // namespace
