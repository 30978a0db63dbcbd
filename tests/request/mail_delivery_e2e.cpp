// The built program against a real SMTP server (aiosmtpd) on 127.0.0.1:25: the mail that
// arrives, byte for byte, and the redirect the web server gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/message_id_hidden.hpp"

namespace {

struct DeliveryCase {
    const char* form;
    FormFields fields;
    std::string envelope;  // the server's line about sender and recipient
    std::string mail;      // everything after the Date line, as stored, Message-ID hidden
};

}  // namespace

TEST(MailDelivery, TheFormArrivesByteForByteAndTheBrowserIsSentOn) {
    const DeliveryCase cases[] = {
        {"several visitor fields in form order, between steering fields, with display names",
         {{"SMTP", "127.0.0.1"},
          {"Name", "Ann Example"},
          {"To", "to@example.org"},
          {"ToName", "Bob Builder"},
          {"Town", "Springfield"},
          {"From", "ann@example.org"},
          {"FromName", "Ann Example"},
          {"Subject", "Feedback form"},
          {"Rating", "5 of 5"},
          {"File", "/thanks.html"}},
         "== message 1 from <ann@example.org> to <to@example.org>\n",
         "To: \"Bob Builder\" <to@example.org>\r\n"
         "From: \"Ann Example\" <ann@example.org>\r\n"
         "Subject: Feedback form\r\n"
         "\r\n"
         "Name: Ann Example\r\n\r\n"
         "Town: Springfield\r\n\r\n"
         "Rating: 5 of 5\r\n\r\n\r\n"},
        {"a textarea with CR LF line breaks and leading dots, non-ASCII bytes, an empty ToName",
         {{"SMTP", "127.0.0.1"},
          {"To", "to@example.org"},
          {"ToName", ""},
          {"From", "ann@example.org"},
          {"Subject",
           "\xC3\x9C"
           "ber"},
          {"Comment", "one\r\n.two\r\n..three"},
          {"Greeting",
           "Gr\xC3\xBC\xC3\x9F"
           "e caf\xE9"},
          {"File", "/thanks.html"}},
         "== message 2 from <ann@example.org> to <to@example.org>\n",
         "To: to@example.org\r\n"
         "From: ann@example.org\r\n"
         "Subject: \xC3\x9C"
         "ber\r\n"
         "\r\n"
         "Comment: one\r\n.two\r\n..three\r\n\r\n"
         "Greeting: Gr\xC3\xBC\xC3\x9F"
         "e caf\xE9\r\n\r\n\r\n"},
        // The count runs on across the fields' own line feeds, so "Name: Ann" and its two line
        // feeds bring the break forward: " on" would end at column 74, which already breaks.
        {"a long paragraph wraps below 74 characters",
         {{"SMTP", "127.0.0.1"},
          {"To", "to@example.org"},
          {"From", "ann@example.org"},
          {"Subject", "Story"},
          {"Name", "Ann"},
          {"Story",
           "The quick brown fox jumps over the lazy dog and keeps on running far "
           "beyond the hills until the evening comes."},
          {"File", "/thanks.html"}},
         "== message 3 from <ann@example.org> to <to@example.org>\n",
         "To: to@example.org\r\n"
         "From: ann@example.org\r\n"
         "Subject: Story\r\n"
         "\r\n"
         "Name: Ann\r\n\r\n"
         // The line counts from the field's own start: its 71 characters before "far" fit.
         "Story: The quick brown fox jumps over the lazy dog and keeps on running\r\n"
         "far beyond the hills until the evening comes.\r\n\r\n\r\n"},
    };
    MailServer server;
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.form);
        const ProgramRun run = runProgram(ProgramRequest::posting(formBody(c.fields)));
        EXPECT_FALSE(run.killedBySignal);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.errorOutput, "");
        EXPECT_EQ(run.output, "Location: /thanks.html\r\n\r\n");
        EXPECT_EQ(run.exitStatus, 0);
    }
    const std::vector<std::string> mails = server.messages();
    ASSERT_EQ(mails.size(), std::size(cases));
    const std::string printed = server.printed();
    std::string allMails;
    for (const std::string& mail : mails) {
        allMails += mail;
    }
    EXPECT_EQ(server.mailbox(), allMails);
    for (std::size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(cases[i].form);
        EXPECT_EQ(withDateAndMessageIdHidden(mails[i]),
                  hiddenDateLine + hiddenMessageIdLine + cases[i].mail);
        EXPECT_NE(printed.find(cases[i].envelope), std::string::npos) << printed;
    }
}
