// The built program mailing files from a form, read as receivers read them: Python's email
// package (tests/mail/read_attachments.py) finds each file byte for byte with its type and
// decoded name, after today's text (a name that looks like an encoded-word read as it was
// sent); SpamAssassin gives a mail with a PDF no points. And the refusals: their pages, which
// name the file safely and the types taken, their statuses, their log lines, and no mail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/attached_files.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/mail_server.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/e2e/real_postfix.hpp"
#include "support/error_texts.hpp"
#include "support/stored_zip.hpp"

namespace {

// The Content-Type and the body that posting builds both use this boundary; if they differed, the
// parts could not be found.
const std::string boundary = "----WebKitFormBoundaryq3Lx7TQmUuXkVZ1a";
// Must stay below boundary: strings at namespace scope are initialised in the order of their
// definitions, and this one reads the other.
const std::string formType = "multipart/form-data; boundary=" + boundary;
// The whole output of a successful run, a redirect to the page that the form's File field names.
// The two must change together.
const std::string thanks = "Location: /thanks.html\r\n\r\n";

// Every request in these tests carries the same fields, so a mail with files can be compared with
// the mail of the same form without any.
const FormFields form = {
    {"SMTP", "127.0.0.1"},       {"To", "jobs@example.org"},
    {"From", "ann@example.net"}, {"Subject", "Application"},
    {"File", "/thanks.html"},    {"Message", "Please find my CV attached.\r\nAnn"},
};

// Builds the request for this form with the files, where list becomes FORMLETTER_ATTACHMENTS, the
// extensions that may be attached. The assignment sets the whole environment list, so a caller
// that assigns it again must bring CONTENT_TYPE back.
ProgramRequest posting(const std::vector<PostedFile>& files, const std::string& list) {
    ProgramRequest request = ProgramRequest::posting(multipartBody(form, files, boundary));
    request.environment = {{"CONTENT_TYPE", formType}, {"FORMLETTER_ATTACHMENTS", list}};
    return request;
}

// Scoring is optional: without the program at this path the mails are still read back, and the
// test then reports itself as skipped.
bool hasSpamAssassin() {
    return std::filesystem::exists("/usr/bin/spamassassin");
}

// One form posting and what a receiver should find in its mail. The posted name is written as the
// raw filename parameter, with its quotes and escapes, while the expected name is the decoded one.
// Only a case marked scored is also given to SpamAssassin.
struct AttachCase {
    const char* what;
    std::vector<PostedFile> files;
    std::vector<ExpectedFile> expected;
    bool scored = false;
};

// The cases in the order they are mailed. The one with five files must stay last, because the
// Postfix test takes it with back().
std::vector<AttachCase> attachCases() {
    const std::string utf8Name = "Lebenslauf J\xC3\xBCrgen M\xC3\xBCller \xE2\x80\x94 2026.pdf";
    // 196 letters and the 4 characters of ".pdf" make 200, within the limit of 255 bytes that the
    // refusal of an overlong name reports.
    const std::string longName = std::string(196, 'c') + ".pdf";
    std::string longUtf8Name;  // 70 characters of "ü" and "€" mixed, then ".txt"
    // Each round adds two characters in 2 + 3 = 5 bytes, so 35 rounds give 175 bytes, and 179 with
    // the extension. Percent-encoded, those 175 bytes take 525 characters, so the name is accepted
    // only if the limit of 255 counts the decoded name.
    for (int i = 0; i < 35; ++i) {
        longUtf8Name += "\xC3\xBC\xE2\x82\xAC";
    }
    longUtf8Name += ".txt";
    // The expected type is not always the posted one: five.docx is posted as
    // application/octet-stream and read back with the docx type, and the txt and csv files gain a
    // charset. The name may change too: the fake path is dropped and %22 becomes a quote, while
    // two.PNG keeps its capitals.
    return {
        {"a PDF with a plain name, from a Windows browser's fake path",
         {{"Upload", "filename=\"C:\\fakepath\\cv.pdf\"", "application/pdf", samplePdf()}},
         {{"cv.pdf", "application/pdf", samplePdf()}},
         true},
        {"a UTF-8 name",
         {{"Upload", "filename=\"" + utf8Name + "\"", "application/pdf", samplePdf()}},
         {{utf8Name, "application/pdf", samplePdf()}}},
        {"a name with '\"' and ';', as the browser escapes the '\"'",
         {{"Upload", "filename=\"say %22hi%22; now.png\"", "image/png", samplePng()}},
         {{"say \"hi\"; now.png", "image/png", samplePng()}}},
        {"a 200-character name",
         {{"Upload", "filename=\"" + longName + "\"", "application/pdf", samplePdf()}},
         {{longName, "application/pdf", samplePdf()}}},
        {"a long UTF-8 name, sent as filename*",
         {{"Upload", "filename*=UTF-8''" + percentEncoded(longUtf8Name), "text/plain",
           "Zeile eins\r\nZeile zwei \xE2\x9C\x93\r\n"}},
         {{longUtf8Name, "text/plain; charset=UTF-8",
           "Zeile eins\r\nZeile zwei \xE2\x9C\x93\r\n"}}},
        {"an odt",
         {{"Upload", "filename=\"letter.odt\"", "application/vnd.oasis.opendocument.text",
           sampleOdt()}},
         {{"letter.odt", "application/vnd.oasis.opendocument.text", sampleOdt()}}},
        {"a name that looks like an encoded-word, read as it is",
         {{"Upload", "filename=\"=?utf-8?q?report?=.pdf\"", "application/pdf", samplePdf()}},
         {{"=?utf-8?q?report?=.pdf", "application/pdf", samplePdf()}}},
        {"five files in form order, one of them docx",
         {{"a", "filename=\"one.pdf\"", "application/pdf", samplePdf()},
          {"b", "filename=\"two.PNG\"", "image/png", samplePng()},
          {"c", "filename=\"three.jpeg\"", "image/jpeg", sampleJpeg()},
          {"d", "filename=\"four.csv\"", "text/csv", "name,amount\r\nAnn,12\r\n"},
          {"e", "filename=\"five.docx\"", "application/octet-stream", sampleDocx()}},
         {{"one.pdf", "application/pdf", samplePdf()},
          {"two.PNG", "image/png", samplePng()},
          {"three.jpeg", "image/jpeg", sampleJpeg()},
          {"four.csv", "text/csv; charset=UTF-8", "name,amount\r\nAnn,12\r\n"},
          {"five.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
           sampleDocx()}}},
    };
}

}  // namespace

// Mails the plain form first and then each case to one server, and reads them all back afterwards.
// The plain mail is the reference for the text part, so it must be sent before the cases.
TEST(Attachments, EachFileReadsBackByteForByteAfterTodaysText) {
    const std::vector<AttachCase> cases = attachCases();
    MailServer server;
    // The same form without files, as today mails it: its body is the text part.
    ProgramRequest plain = posting({}, "pdf");
    EXPECT_EQ(runProgram(plain).output, thanks);
    for (const AttachCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The list covers the extensions of all the cases, so a new case with another type needs
        // its extension here. The entry png also admits two.PNG, as letter case does not count.
        const ProgramRun run = runProgram(posting(c.files, "pdf png jpeg txt csv docx odt"));
        expectEndedByItself(run);
        EXPECT_EQ(run.output, thanks);
    }
    const std::vector<std::string> mails = server.messages();
    // Stops the test when a mail is missing or extra, since the indexes below would then pair
    // mails with the wrong cases or run past the end.
    ASSERT_EQ(mails.size(), cases.size() + 1);
    const bool scored = hasSpamAssassin();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The plain mail is at index 0, so case i is found at i + 1. The call returns the problems
        // as text, and empty text means that the files and the text part are as expected.
        EXPECT_EQ(attachmentProblems(mails[i + 1], mails[0], cases[i].expected,
                                     scored && cases[i].scored),
                  "")
            << mails[i + 1].substr(0, 3000);
    }
    // Stands last because GTEST_SKIP returns from the test: by now every mail has been read back,
    // and only the scoring is reported as not done.
    if (!scored) {
        GTEST_SKIP() << "read back; /usr/bin/spamassassin is missing, so nothing was scored";
    }
}

// Each refusal: its status and text, a log line that names the file and the reason, and no
// mail. The limits hold at their values and refuse one past them.
TEST(Attachments, ARefusedFileGetsItsPageAndLogLineAndNothingIsSent) {
    using Settings = std::vector<std::pair<std::string, std::string>>;
    const PostedFile pdf = {"Upload", "filename=\"cv.pdf\"", "application/pdf", samplePdf()};
    // Pads the sample to 1000 bytes, the FORMLETTER_MAX_FILE of the two size cases. The sample
    // must not be longer than that itself, or the unsigned subtraction would wrap round to a huge
    // count.
    const std::string exactlyThousand = samplePdf() + std::string(1000 - samplePdf().size(), 'x');
    // For a refusal, text is what the page says, already escaped for HTML, and logged is the
    // entire error output, newline included. For a mailed case both stay empty and are not
    // compared.
    struct Case {
        const char* what;
        std::vector<PostedFile> files;
        Settings settings;
        std::string status;  // empty: mailed
        std::string text;
        std::string logged;
    };
    const std::string typeRefused = "415 Unsupported Media Type";
    const std::string tooLarge = cgiError("The file is too large.");
    const std::string tooMany = cgiError("Too many files.");
    // The refusal's text, and its log line with the file's name as logged and the reason.
    const auto refusedAs = [](const std::string& shown, const std::string& list) {
        // The caller gives the name with its closing full stop: "photo.png." and "pdf" make "File
        // type not allowed: photo.png. Allowed: pdf." A shortened name ends in "..." and gets no
        // further stop.
        return cgiError("File type not allowed: " + shown + " Allowed: " + list + ".");
    };
    // The log line repeats the refusal's text and then adds the file and the reason. The name is a
    // parameter of its own because the log can show it differently from the page. The field is
    // fixed as Upload, so the case with the field Third writes its line out.
    const auto loggedAs = [](const std::string& text, const std::string& name,
                             const std::string& reason) {
        return "formletter: " + text + " (file \"" + name + "\" in field \"Upload\": " + reason +
               ")\n";
    };
    // 7.9 * 1024 * 1024 is 8283750.4, which the cast cuts to 8283750; with ".pdf" that makes the
    // 8283754 bytes in the expected log line.
    const std::string longName = std::string(static_cast<std::size_t>(7.9 * 1024 * 1024), 'n');
    // A real zip archive, so the container alone does not give it away: the refusal has to come
    // from the entries inside.
    const std::string programZip = storedZip({{"setup.exe", "MZ\x90 a program"}});
    // An archive with the mimetype entry that OpenDocument files carry, but naming a spreadsheet,
    // so it must not pass as an odt.
    const std::string spreadsheet =
        storedZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}});
    const Case cases[] = {
        {"no list: a file is refused as it always was",
         {pdf},
         {},
         "400 Bad Request",
         cgiError("Files are not supported."),
         "formletter: " + cgiError("Files are not supported.") +
             " (file \"cv.pdf\" in field \"Upload\": no file is attached)\n"},
        {"a type not listed",
         {{"Upload", "filename=\"photo.png\"", "image/png", samplePng()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs("photo.png.", "pdf"),
         loggedAs(refusedAs("photo.png.", "pdf"), "photo.png", "the extension png is not listed")},
        {"a type not listed, the list as the operator wrote it",
         {{"Upload", "filename=\"photo.png\"", "image/png", samplePng()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf,docx  odt"}},
         typeRefused,
         refusedAs("photo.png.", "pdf, docx, odt"),
         loggedAs(refusedAs("photo.png.", "pdf, docx, odt"), "photo.png",
                  "the extension png is not listed")},
        {"a program behind a listed extension",
         {{"Upload", "filename=\"cv.exe.pdf\"", "application/pdf", samplePdf()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs("cv.exe.pdf.", "pdf"),
         loggedAs(refusedAs("cv.exe.pdf.", "pdf"), "cv.exe.pdf",
                  "the extension exe is never attached")},
        {"a name that would start a header of its own",
         {{"Upload", "filename=\"cv%0D%0ABcc: eve@evil.test%0D%0A.pdf\"", "application/pdf",
           samplePdf()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs("cv??Bcc: eve@evil.test??.pdf.", "pdf"),
         loggedAs(refusedAs("cv??Bcc: eve@evil.test??.pdf.", "pdf"), "cv  Bcc: eve@evil.test  .pdf",
                  "its name holds a control byte")},
        {"bytes that are no PDF",
         {{"Upload", "filename=\"cv.pdf\"", "application/pdf", "MZ\x90\x00 not a PDF"}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs("cv.pdf.", "pdf"),
         loggedAs(refusedAs("cv.pdf.", "pdf"), "cv.pdf", "its bytes are not those of a pdf file")},
        {"a program behind an encoded-word",
         {{"Upload", "filename=\"=?utf-8?q?cv.exe?=.pdf\"", "application/pdf", samplePdf()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs("=?utf-8?q?cv.exe?=.pdf.", "pdf"),
         loggedAs(refusedAs("=?utf-8?q?cv.exe?=.pdf.", "pdf"), "=?utf-8?q?cv.exe?=.pdf",
                  "as readers decode it, \"cv.exe.pdf\": the extension exe is never attached")},
        {"a path behind an encoded-word",
         {{"Upload", "filename=\"=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fevil?=.pdf\"", "application/pdf",
           samplePdf()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs("=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fevil?=.pdf.", "pdf"),
         loggedAs(refusedAs("=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fevil?=.pdf.", "pdf"),
                  "=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fevil?=.pdf",
                  "as readers decode it, \"../../evil.pdf\": its name holds a path ('/' or '\\')")},
        {"a name of 7.9 MiB",
         {{"Upload", "filename=\"" + longName + ".pdf\"", "application/pdf", samplePdf()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs(std::string(60, 'n') + "...", "pdf"),
         loggedAs(refusedAs(std::string(60, 'n') + "...", "pdf"), std::string(60, 'n') + "...",
                  "its name is too long (8283754 bytes, more than 255)")},
        {"a right-to-left override, and markup the page escapes",
         {{"Upload",
           "filename=\"<b>cv\xE2\x80\xAE"
           "fdp.exe\"",
           "application/pdf", samplePdf()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         typeRefused,
         refusedAs("&lt;b&gt;cv?fdp.exe.", "pdf"),
         // The log makes the override a space, as it does every bidi control.
         loggedAs(refusedAs("<b>cv?fdp.exe.", "pdf"), "<b>cv fdp.exe",
                  "its name holds U+202E, which does not show as it is")},
        {"a zip of a program named docx",
         {{"Upload", "filename=\"cv.docx\"", "application/octet-stream", programZip}},
         {{"FORMLETTER_ATTACHMENTS", "docx"}},
         typeRefused,
         refusedAs("cv.docx.", "docx"),
         loggedAs(refusedAs("cv.docx.", "docx"), "cv.docx",
                  "its bytes are not those of a docx file")},
        {"an odt of another type",
         {{"Upload", "filename=\"letter.odt\"", "application/octet-stream", spreadsheet}},
         {{"FORMLETTER_ATTACHMENTS", "odt"}},
         typeRefused,
         refusedAs("letter.odt.", "odt"),
         loggedAs(refusedAs("letter.odt.", "odt"), "letter.odt",
                  "its bytes are not those of a odt file")},
        {"a file of exactly the largest size",
         {{"Upload", "filename=\"cv.pdf\"", "application/pdf", exactlyThousand}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}, {"FORMLETTER_MAX_FILE", "1000"}},
         "",
         "",
         ""},
        {"a file one byte larger",
         {{"Upload", "filename=\"cv.pdf\"", "application/pdf", exactlyThousand + "x"}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}, {"FORMLETTER_MAX_FILE", "1000"}},
         "413 Content Too Large",
         tooLarge,
         "formletter: " + tooLarge +
             " (file \"cv.pdf\" in field \"Upload\": 1001 bytes, more than 1000)\n"},
        {"exactly the most files",
         {pdf, pdf},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}, {"FORMLETTER_MAX_FILES", "2"}},
         "",
         "",
         ""},
        {"one file more",
         {pdf, pdf, {"Third", "filename=\"c.pdf\"", "application/pdf", samplePdf()}},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}, {"FORMLETTER_MAX_FILES", "2"}},
         "413 Content Too Large",
         tooMany,
         "formletter: " + tooMany + " (file \"c.pdf\" in field \"Third\": more than 2)\n"},
        {"five files by default, not six",
         {pdf, pdf, pdf, pdf, pdf, pdf},
         {{"FORMLETTER_ATTACHMENTS", "pdf"}},
         "413 Content Too Large",
         tooMany,
         "formletter: " + tooMany + " (file \"cv.pdf\" in field \"Upload\": more than 5)\n"},
    };
    MailServer server;
    // Counts the mails expected so far. The server keeps the mails of all the cases, so its total
    // is compared with this and not with 0 or 1.
    std::size_t mailed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRequest request = posting(c.files, "");
        // Replaces what posting set, so that the case without settings runs with
        // FORMLETTER_ATTACHMENTS absent and not merely empty. CONTENT_TYPE is lost with it and is
        // added again below; without it the body could not be read as a form with files.
        request.environment = c.settings;
        request.environment.emplace_back("CONTENT_TYPE", formType);
        request.environment.emplace_back("FORMLETTER_LOG", "1");
        const ProgramRun run = runProgram(request);
        if (c.status.empty()) {
            EXPECT_EQ(run.output, thanks);
            EXPECT_EQ(run.exitStatus, 0);
            ++mailed;
        } else {
            // The whole output is compared, so a refusal that printed anything besides its page,
            // such as the redirect, fails here.
            EXPECT_EQ(run.output, errorPage(c.status, c.text));
            EXPECT_EQ(run.errorOutput, c.logged);
            EXPECT_EQ(run.exitStatus, 1);
        }
        // Checked after every run and not once at the end, so a refusal that still sent a mail is
        // reported under its own case.
        EXPECT_EQ(server.messages().size(), mailed);
    }
}

// Through a real Postfix into its Maildir: the five files arrive byte for byte, after the
// text that the same form without files gets.
TEST(Attachments, ARealPostfixDeliversTheFilesByteForByte) {
    if (!RealPostfix::runsAsRoot()) {
        GTEST_SKIP() << "a real Postfix needs root in the machine's own user namespace";
    }
    // The last case holds five files of different types, so one delivery covers PDF, images, text
    // and docx.
    const AttachCase fiveFiles = attachCases().back();
    RealPostfix postfix;
    const std::string list = "pdf png jpeg csv docx";
    // The form goes first without files, to give the reference text, and then with the five. The
    // wait is therefore for one mail in the first round and for two in the second.
    for (const std::vector<PostedFile>& files : {std::vector<PostedFile>{}, fiveFiles.files}) {
        const ProgramRun run = runProgram(posting(files, list));
        ASSERT_EQ(run.output, thanks) << postfix.log();
        // One at a time, so that the Maildir's order is the order of sending.
        ASSERT_EQ(postfix.awaitDelivered(files.empty() ? 1 : 2).size(), files.empty() ? 1u : 2u)
            << postfix.log();
    }
    const std::vector<std::string> delivered = postfix.delivered();
    // As the mails were delivered one by one, the first is the plain one and the second has the
    // files. No scoring is asked for here.
    EXPECT_EQ(attachmentProblems(delivered[1], delivered[0], fiveFiles.expected, false), "")
        << delivered[1].substr(0, 3000);
    // An empty queue shows that Postfix holds no further mail, such as a deferred copy or a
    // bounce, beside the two in the Maildir.
    EXPECT_TRUE(postfix.queued().empty());
}
