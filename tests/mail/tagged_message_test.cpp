// A finished mail marked after the fact: the prefix goes before the Subject's text, the fields
// right after it, and every other byte, the Date and Message-ID among them, stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/tagged_message.hpp"

namespace {

// Puts the case's fields between two fixed ones in front and MIME-Version at the end, so a field
// added after the Subject can be told from one added at the end of the header.
mail::Message mailWith(std::vector<std::string> fields) {
    fields.insert(fields.begin(), {"Date: Sat, 2 Jan 2027 01:00 +0000\r\n",
                                   "Message-ID: <1.2.3@forms.example.org>\r\n"});
    fields.push_back("MIME-Version: 1.0\r\n");
    return mail::Message("a@example.net", {"b@example.org"}, std::move(fields), "Hi\r\n");
}

TEST(TaggedMessage, ThePrefixGoesBeforeTheSubjectsTextAndTheFieldsAfterIt) {
    // "Subject: [SPAM] " takes 16 characters, so these 70 would make a line of 86; folded, they
    // stand on a line of 71 with the leading space.
    const std::string longText(70, 'x');
    const struct {
        const char* what;
        std::vector<std::string> fields;
        std::vector<std::string> tagged;  // after the Date and the Message-ID
    } cases[] = {
        {"a short subject",
         {"Subject: Quote\r\n"},
         {"Subject: [SPAM] Quote\r\n", "X: 1\r\n", "MIME-Version: 1.0\r\n"}},
        {"encoded-words stay as they are",
         {"Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"},
         {"Subject: [SPAM] =?UTF-8?B?R3LDvMOfZQ==?=\r\n", "X: 1\r\n", "MIME-Version: 1.0\r\n"}},
        {"a first line that would pass 78 is folded after the prefix",
         {"Subject: " + longText + "\r\n more\r\n"},
         {"Subject: [SPAM]\r\n " + longText + "\r\n more\r\n", "X: 1\r\n",
          "MIME-Version: 1.0\r\n"}},
        {"an empty subject",
         {"Subject: \r\n"},
         {"Subject: [SPAM]\r\n", "X: 1\r\n", "MIME-Version: 1.0\r\n"}},
        {"no subject at all", {}, {"MIME-Version: 1.0\r\n", "Subject: [SPAM]\r\n", "X: 1\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const mail::Message mail = mailWith(c.fields);
        // The prefix is given without a space: one is expected before a text that follows, none
        // when the subject is empty.
        const mail::Message tagged = mail::taggedMessage(mail, "[SPAM]", {"X: 1\r\n"});
        std::vector<std::string> expected = c.tagged;
        const std::vector<std::string>& fields = mail.headerFields();
        // The two leading fields come from the untagged mail, so a changed Date or Message-ID line
        // fails the comparison below.
        expected.insert(expected.begin(), fields.begin(), fields.begin() + 2);
        EXPECT_EQ(tagged.headerFields(), expected);
        EXPECT_EQ(tagged.messageId(), mail.messageId());
        EXPECT_EQ(tagged.body(), mail.body());
        // The header has no From or To line, so the sender and recipients can only match if they
        // are carried over from the mail itself.
        EXPECT_EQ(tagged.sender(), mail.sender());
        EXPECT_EQ(tagged.recipients(), mail.recipients());
    }
}

}  // namespace
