// The built program's mail as receivers read it: Python's email package (policy.default and
// compat32), Perl's MIME-tools and GMime (mu) through tests/mail/read_as_receiver.py,
// SpamAssassin's local rules, and a real Postfix that delivers it into a Maildir. An ASCII
// form, a German one, a long Japanese subject with emoji, a Russian subject and one of 539
// characters read as typed; so do names with quotes, beyond ASCII or both, names and subjects
// that would end a comment or decode into other text, long subjects, control bytes and a
// domain beyond ASCII, and a word
// of 1,200 bytes in quoted-printable; a Latin-1 page passes undeclared, its long word broken; every
// mail has a Message-ID of its own; the site's sender shows in the envelope, From and Reply-To.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mail/message_id.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/multilingual_subjects.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string japaneseSubject =
    "\xE3\x81\x8A\xE5\x95\x8F\xE3\x81\x84\xE5\x90\x88\xE3\x82\x8F\xE3\x81\x9B\xEF\xBC\x9A"
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\xE5\xBA\x97"
    "\xE8\x88\x97\xE3\x81\xA7\xE3\x81\xAE\xE5\x96\xB6\xE6\xA5\xAD\xE6\x99\x82\xE9\x96\x93"
    "\xE3\x81\xA8\xE4\xBA\x88\xE7\xB4\x84\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6"
    "\xF0\x9F\x8E\x89\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B\xE3\x81\x8F\xE3\x81"
    "\xA0\xE3\x81\x95\xE3\x81\x84\xF0\x9F\x99\x8F\xE3\x82\x88\xE3\x82\x8D\xE3\x81\x97\xE3"
    "\x81\x8F\xE3\x81\x8A\xE9\xA1\x98\xE3\x81\x84\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xF0"
    "\x9F\x98\x8A";  // お問い合わせ：東京の新しい店舗での営業時間と予約について🎉...😊

// One form as a visitor typed it, and how a receiver must find it.
struct TypedForm {
    const char* what;
    FormFields fields;
    const char* reading;  // the checker's mode: "--utf-8", "--ascii" or "--undeclared"
    Settings settings = {};
    // What a receiver must read where it is not what was typed (the checker's names:
    // "subject", "from", "to_name"...): a domain as its A-label, a control byte as a space.
    Settings readAs = {};
    // Whether the body must go in quoted-printable, for a line past 998 bytes.
    bool quotedPrintable = false;
};

FormFields formOf(const std::string& subject, const std::string& toName,
                  const std::string& fromName, const std::string& message) {
    return {{"SMTP", "127.0.0.1"},    {"To", "webmaster@example.org"},
            {"ToName", toName},       {"From", "ann@example.net"},
            {"FromName", fromName},   {"Subject", subject},
            {"File", "/thanks.html"}, {"Message", message}};
}

const TypedForm asciiForm = {"an ASCII form",
                             formOf("Question about opening hours", "Webmaster", "Ann Example",
                                    "Hello, when are you open on Saturday? Thanks, Ann"),
                             "--ascii"};
const TypedForm germanForm = {"a German form",
                              formOf("Gr\xC3\xBC\xC3\x9F"
                                     "e aus M\xC3\xBCnchen",
                                     "Webmaster", "J\xC3\xBCrgen M\xC3\xBCller",
                                     "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
                                     "e, wann haben Sie am Samstag ge\xC3\xB6"
                                     "ffnet?"),
                              "--utf-8"};
const TypedForm japaneseForm = {
    "a long Japanese subject with emoji",
    formOf(japaneseSubject, "\xE5\xBA\x97\xE9\x95\xB7",                          // 店長
           "\xE5\xB1\xB1\xE7\x94\xB0\xE8\x8A\xB1\xE5\xAD\x90 \xF0\x9F\x8C\xB8",  // 山田花子 🌸
           japaneseSubject),
    "--utf-8"};
const TypedForm latin1Form = {"a Latin-1 page",
                              formOf("Gr\xFC\xDF"
                                     "e aus M\xFCnchen",
                                     "Webmaster", "J\xFCrgen M\xFCller",
                                     "Sch\xF6ne Gr\xFC\xDF"
                                     "e"),
                              "--undeclared"};
const Settings siteSender = {{"FORMLETTER_SENDER", "forms@example.org"}};
const TypedForm germanFormWithSender = {germanForm.what, germanForm.fields, "--utf-8", siteSender};

// Text that would end a comment, open another or look like an encoded-word: each receiver
// still finds one mailbox with the typed name, and the typed subject.
const TypedForm slyForm = {"names and a subject that would end their comments or decode",
                           formOf("=?UTF-8?Q?Hi=0D=0ABcc:_eve@evil.test?=",
                                  "Webmaster), eve@evil.test (", "Bob\\", "Hello"),
                           "--ascii"};
const TypedForm slyUtf8Form = {
    "a name beyond ASCII that would end its comment",
    formOf("=?UTF-8?B?SGVsbG8=?=", "M\xC3\xBCller), eve@evil.test (", "=?UTF-8?B?SGVsbG8=?=",
           "Gr\xC3\xBC\xC3\x9F"
           "e"),
    "--utf-8"};
// Subjects long enough for several B words: readers that join the words before decoding them
// (GMime's) would stop at padding before the last word. Names with quotes and a backslash
// read back from a quoted-string, and one beyond ASCII with quotes from encoded-words.
const TypedForm russianForm = {
    "a Russian subject of 55 characters",
    formOf(russianSubject, "Webmaster", "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0", "Hello"),  // Анна
    "--utf-8"};
const TypedForm longUtf8SubjectForm = {"a UTF-8 subject of 539 characters",
                                       formOf(longUtf8Subject, "Webmaster", "Ann", "Hello"),
                                       "--utf-8"};
const TypedForm quotedNamesForm = {"names with quotes, a backslash, parentheses and commas",
                                   formOf("Hello", "Say \"hi\" to \\ (the) team, please",
                                          "Ann \"the Baker\" O'Brien, <ann@example.net>", "Hi"),
                                   "--ascii"};
const TypedForm quotedUtf8NameForm = {
    "a name beyond ASCII with quotes",
    formOf("Hello",
           "\xD0\x9E\xD0\xBB\xD1\x8C\xD0\xB3\xD0\xB0 \"\xD0\x9E\xD0\xBB\xD1\x8F\" "
           "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0",  // Ольга "Оля" Иванова
           "J\xC3\xBCrgen \"J\xC3\xBC\" M\xC3\xBCller\\",
           "Gr\xC3\xBC\xC3\x9F"
           "e"),
    "--utf-8"};
std::string wordsOf(int count, const std::string& word) {
    std::string text = word;
    for (int i = 1; i < count; ++i) {
        text += " " + word;
    }
    return text;
}
const TypedForm longSubjectForm = {
    "a subject of 1,200 characters, and one of 1,200 without a space",
    formOf(wordsOf(200, "hello"), wordsOf(40, "Webmaster"), std::string(1200, 'n'), "Hi"),
    "--ascii"};
const TypedForm controlBytesForm = {"control bytes in the subject and a name",
                                    formOf("a\fb\vc\x1c\x1f"
                                           "d",
                                           "Web\x1emaster", "Ann", "Hi"),
                                    "--ascii",
                                    {},
                                    {{"subject", "a b c  d"}, {"to_name", "Web master"}}};
const TypedForm aLabelForm = {
    "a domain beyond ASCII",
    withField(formOf("Hello", "Webmaster", "Ann", "Hi"), "From", "ann@m\xC3\xBCller.de"),
    "--ascii",
    {},
    {{"from", "ann@xn--mller-kva.de"}}};

// A link pasted whole: one word of 1,200 bytes, which no line of 998 can hold.
const std::string pastedUrl = "https://example.org/search?q=" + std::string(1171, 'q');
const TypedForm longUrlForm = {"a pasted URL of 1,200 bytes",
                               formOf("A link", "Webmaster", "Ann", pastedUrl),
                               "--ascii",
                               {},
                               {},
                               true};
const TypedForm longUtf8Form = {"a UTF-8 word of 1,200 bytes",
                                formOf("Gr\xC3\xBC\xC3\x9F"
                                       "e",
                                       "Webmaster", "J\xC3\xBCrgen",
                                       "Gr\xC3\xBC\xC3\x9F"
                                       "e:" +
                                           pastedUrl),
                                "--utf-8",
                                {},
                                {},
                                true};
// The one lossy case: a page in another character set has no charset to declare, so its long
// line is broken at 998 bytes, which the receiver sees as a line end.
const std::string latin1Word =
    "Gr\xFC\xDF"
    "e:" +
    pastedUrl;
const TypedForm longLatin1Form = {
    "a Latin-1 word of 1,200 bytes",
    formOf("Gr\xFC\xDF"
           "e",
           "Webmaster", "J\xFCrgen", latin1Word),
    "--undeclared",
    {},
    {{"body", latin1Word.substr(0, 998) + "\n" + latin1Word.substr(998)}}};

std::string fieldOf(const FormFields& fields, const std::string& name) {
    for (const auto& [field, value] : fields) {
        if (field == name) {
            return value;
        }
    }
    return "";
}

std::string settingOf(const Settings& settings, const std::string& name) {
    for (const auto& [setting, value] : settings) {
        if (setting == name) {
            return value;
        }
    }
    return "";
}

// What the checker says of one delivered mail of this form: empty when a receiver reads
// everything as typed. With the site's sender, From is the site's and Reply-To the visitor's.
std::string receiverProblems(const std::string& mail, const TypedForm& form, bool spamassassin) {
    const std::string sender = settingOf(form.settings, "FORMLETTER_SENDER");
    const std::string visitor = fieldOf(form.fields, "From");
    std::vector<std::pair<std::string, std::string>> typed = {
        {"subject", fieldOf(form.fields, "Subject")},
        {"to", fieldOf(form.fields, "To")},
        {"to_name", fieldOf(form.fields, "ToName")},
        {"from", sender.empty() ? visitor : sender},
        {"from_name", fieldOf(form.fields, "FromName")},
        {"body", fieldOf(form.fields, "Message")},
    };
    if (!sender.empty()) {
        typed.emplace_back("reply_to", visitor);
    }
    for (const auto& [name, bytes] : form.readAs) {
        for (auto& [typedName, typedBytes] : typed) {
            if (typedName == name) {
                typedBytes = bytes;
            }
        }
    }
    ProgramRequest check;
    check.program = "/usr/bin/python3";
    check.arguments = {std::string(FORMLETTER_SOURCE_DIR) + "/tests/mail/read_as_receiver.py",
                       form.reading};
    if (form.quotedPrintable) {
        check.arguments.push_back("--quoted-printable");
    }
    if (spamassassin) {
        check.arguments.push_back("--spamassassin");
    }
    for (const auto& [name, value] : typed) {
        check.arguments.push_back(name + "=" + hexOf(value));
    }
    check.body = mail;
    check.timeLimitMs = 120000;
    const ProgramRun run = runProgram(check);
    if (run.exitStatus == 0 && run.errorOutput.empty()) {
        return "";
    }
    return "status " + std::to_string(run.exitStatus) + ":\n" + run.output + run.errorOutput;
}

bool hasSpamAssassin() {
    return std::filesystem::exists("/usr/bin/spamassassin");
}

const std::string thanks = "Location: /thanks.html\r\n\r\n";

}  // namespace

// Through a plain SMTP server that keeps each mail as the program sent it.
TEST(ReadAsReceiver, EachFormReadsAsTypedAndNoneScoresAsSpam) {
    // The server refuses a line past 998 bytes ("500 Line too long"), as some real ones do.
    const TypedForm* const forms[] = {&asciiForm,       &germanForm,           &japaneseForm,
                                      &latin1Form,      &germanFormWithSender, &slyForm,
                                      &slyUtf8Form,     &longSubjectForm,      &controlBytesForm,
                                      &aLabelForm,      &longUrlForm,          &longUtf8Form,
                                      &longLatin1Form,  &russianForm,          &longUtf8SubjectForm,
                                      &quotedNamesForm, &quotedUtf8NameForm};
    MailServer server;
    for (const TypedForm* form : forms) {
        SCOPED_TRACE(form->what);
        ProgramRequest request = ProgramRequest::posting(formBody(form->fields));
        request.environment = form->settings;
        const ProgramRun run = runProgram(request);
        EXPECT_EQ(run.output, thanks);
        EXPECT_EQ(run.exitStatus, 0);
    }
    const std::vector<std::string> mails = server.messages();
    ASSERT_EQ(mails.size(), std::size(forms));
    const bool scored = hasSpamAssassin();
    std::set<std::string> ids;
    for (std::size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(forms[i]->what);
        // SpamAssassin scores what a public site sends: the ASCII and the UTF-8 form.
        const bool score = scored && (forms[i] == &asciiForm || forms[i] == &germanForm);
        EXPECT_EQ(receiverProblems(mails[i], *forms[i], score), "") << mails[i];
        ids.insert(messageIdOf(mails[i]));
    }
    EXPECT_EQ(ids.size(), mails.size()) << "two mails share a Message-ID, or one has none";
    EXPECT_EQ(ids.count(""), 0u);
    if (!scored) {
        GTEST_SKIP() << "read as typed; /usr/bin/spamassassin is missing, so nothing was scored";
    }
}

namespace {

class ReadAsReceiverThroughPostfix : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealPostfix::runsAsRoot()) {
            GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
        }
    }
};

// The header lines of a delivered mail that begin with `name`.
std::vector<std::string> linesNamed(const std::string& mail, const std::string& name) {
    std::vector<std::string> found;
    const std::string head = mail.substr(0, mail.find("\n\n"));
    for (std::size_t start = 0; start < head.size();) {
        const std::size_t end = std::min(head.find('\n', start), head.size());
        if (head.compare(start, name.size(), name) == 0) {
            found.push_back(head.substr(start, end - start));
        }
        start = end + 1;
    }
    return found;
}

}  // namespace

// Postfix delivers the mail with its own lines on top and LF line ends; a receiver still reads
// it as typed, SpamAssassin still gives the ASCII and the UTF-8 form no points, and the
// Message-ID is the program's, which Postfix leaves alone.
TEST_F(ReadAsReceiverThroughPostfix, TheFormsArriveAsTypedWithTheProgramsOwnMessageId) {
    const TypedForm* const forms[] = {&asciiForm,       &germanForm,           &japaneseForm,
                                      &latin1Form,      &germanFormWithSender, &longSubjectForm,
                                      &aLabelForm,      &longUrlForm,          &longUtf8Form,
                                      &longLatin1Form,  &russianForm,          &longUtf8SubjectForm,
                                      &quotedNamesForm, &quotedUtf8NameForm};
    RealPostfix postfix;
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(forms[i]->what);
        const ProgramRun run = postfix.submit(forms[i]->fields, forms[i]->settings);
        ASSERT_EQ(run.output, thanks) << postfix.log();
        EXPECT_EQ(run.exitStatus, 0);
        // Delivered one by one, so that the Maildir's order is the forms' order.
        ASSERT_EQ(postfix.awaitDelivered(i + 1).size(), i + 1) << postfix.log();
    }
    const std::vector<std::string> mails = postfix.delivered();
    ASSERT_EQ(mails.size(), std::size(forms));
    const std::string helo = heloLine();
    const std::string host = mail::dotAtom(helo.substr(5, helo.size() - 7));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(forms[i]->what);
        const bool score = hasSpamAssassin() && (forms[i] == &asciiForm || forms[i] == &germanForm);
        EXPECT_EQ(receiverProblems(mails[i], *forms[i], score), "") << mails[i];
        // One Message-ID, spelled and formed as the program writes it (Postfix would add a
        // "Message-Id:" of its own only to a mail without one).
        const std::vector<std::string> idLines = linesNamed(mails[i], "Message-I");
        ASSERT_EQ(idLines.size(), 1u) << mails[i];
        const std::string id = messageIdOf(idLines[0] + "\r\n");
        EXPECT_EQ(id.substr(id.find('@')), "@" + host + ">") << idLines[0];
        ids.insert(id);
        const bool bySite = !forms[i]->settings.empty();
        const std::string sender = forms[i] == &aLabelForm ? "ann@xn--mller-kva.de"
                                   : bySite                ? "forms@example.org"
                                                           : "ann@example.net";
        EXPECT_EQ(linesNamed(mails[i], "Return-Path:"),
                  std::vector<std::string>{"Return-Path: <" + sender + ">"});
        EXPECT_EQ(linesNamed(mails[i], "Reply-To:"),
                  bySite ? std::vector<std::string>{"Reply-To: ann@example.net"}
                         : std::vector<std::string>{});
    }
    EXPECT_EQ(ids.size(), mails.size()) << "two mails share a Message-ID";
    EXPECT_TRUE(postfix.queued().empty());
}
