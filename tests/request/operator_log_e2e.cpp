// The built program with the operator's trap fields and log, against the scripted server on
// 127.0.0.1:25: a filled trap is answered like a mailed form and sends nothing, an empty one
// stays out of the mail, and a failed request leaves one safe line on standard error only
// when the log is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/scripted_peer.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Complete as it stands, so each case changes just the field it is about. Message is the one field
// that doesn't steer the program, and so the one that shows up in the mail's text.
const FormFields wholeForm = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                              {"From", "from@example.org"}, {"Subject", "Hello"},
                              {"File", "/thanks.html"},     {"Message", "Hi"}};

const std::string thanks = "Location: /thanks.html\r\n\r\n";
// The setting's name, not a value: {logOn, "0"} switches the log off.
const std::string logOn = "FORMLETTER_LOG";

// The settings reach the program as environment variables, the way a web server's configuration
// would hand them over.
ProgramRun run(const FormFields& form, const Settings& settings) {
    ProgramRequest request = ProgramRequest::posting(formBody(form));
    request.environment = settings;
    return runProgram(request);
}

// A server that refuses the recipient with a reply of several lines.
PeerScript refusingRecipient(const std::string& lastLine) {
    // The refusal answers the third command, after hello and sender. In SMTP a hyphen after the
    // code announces more lines and a space marks the last, so lastLine must begin like "550 " for
    // the reply to end there. One more line is then awaited, the goodbye.
    PeerScript script;
    script.reply("220 ready\r\n")
        .awaitLine()
        .reply("250 hello\r\n")
        .awaitLine()
        .reply("250 sender ok\r\n")
        .awaitLine()
        .reply("550-5.7.1 first line\r\n" + lastLine + "\r\n")
        .awaitLine()
        .reply("221 bye\r\n");
    return script;
}

// Everything accepted but QUIT, after the redirect has gone out.
PeerScript refusingGoodbye() {
    PeerScript script;
    script.reply("220 ready\r\n");
    for (const char* answer : {"250 hello", "250 ok", "250 ok", "354 go"}) {
        script.awaitLine().reply(std::string(answer) + "\r\n");
    }
    // After the 354 come many lines of message text, so awaitMessage stands here where the loop
    // used awaitLine. The line awaited after the 250 is the QUIT.
    script.awaitMessage().reply("250 queued\r\n").awaitLine().reply("500 what\r\n");
    return script;
}

// The form with one more field at its end.
FormFields appended(FormFields form, const std::string& name, const std::string& value) {
    // Adds without looking for the name, so a field can occur twice; the case with a trap filled
    // in its second occurrence depends on that. The form is a copy, and wholeForm stays as it was.
    form.emplace_back(name, value);
    return form;
}

// The error text for a server that answers with something other than the 250 being waited for, as
// it does when it refuses the recipient.
const std::string refused250 = waitingFor("250");

}  // namespace

// The server would accept everything, so a mail sent by mistake would get through and show up as a
// connection. The cases also fix what a filled trap still depends on: a missing File or a refused
// redirect is an error as usual, but a missing SMTP isn't noticed, since no server is needed.
TEST(Honeypot, AFilledTrapGetsTheRedirectAndNothingIsConnectedOrSent) {
    // Two names with a space after the comma: the case that fills fax passes only if that space
    // isn't taken as part of the name.
    const Settings traps = {{"FORMLETTER_HONEYPOT", "website, fax"}};
    const struct {
        const char* what;
        FormFields form;
        Settings more;
        std::string reply;
        int exitStatus;
    } cases[] = {
        {"the second trap filled", withField(wholeForm, "fax", "0123"), {}, thanks, 0},
        {"a trap filled in its second occurrence",
         appended(withField(wholeForm, "website", ""), "website", "http://spam.test/"),
         {},
         thanks,
         0},
        {"a filled trap without File: the usual error",
         withField(withField(wholeForm, "website", "http://spam.test/"), "File", {}),
         {},
         errorPage("400 Bad Request", cgiError("Argument named File doesn't exist.")),
         1},
        {"a filled trap with a redirect the settings refuse",
         withField(wholeForm, "website", "http://spam.test/"),
         {{"FORMLETTER_REDIRECTS", "/forms/"}},
         errorPage("403 Forbidden", cgiError("Redirect target not allowed.")),
         1},
        {"a filled trap without SMTP still redirects",
         withField(withField(wholeForm, "website", "x"), "SMTP", {}),
         {},
         thanks,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a copy of the traps for each case, so that one case's extra settings don't
        // reach the next.
        Settings settings = traps;
        settings.insert(settings.end(), c.more.begin(), c.more.end());
        // A new server for each case, listening before the program starts, so that wasConnected()
        // speaks for this run alone.
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        const ProgramRun result = run(c.form, settings);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.output, c.reply);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.errorOutput, "");
        EXPECT_FALSE(peer.wasConnected());
    }
}

// Both spellings are posted, and only the lower-case one is named as a trap. It is empty, so the
// form is mailed; the filled Website is an ordinary field.
TEST(Honeypot, EmptyTrapsStayOutOfTheMailAndATrapOnlyCountsWhenItIsNamed) {
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    FormFields form = withField(wholeForm, "website", "");
    form.emplace_back("Website", "typed by a person");  // not a trap: names compare exactly
    const ProgramRun result = run(form, {{"FORMLETTER_HONEYPOT", "website"}});
    EXPECT_EQ(result.output, thanks);
    EXPECT_EQ(result.exitStatus, 0);
    const std::string wire = peer.received();
    // Begins at the blank line that ends the headers and runs to the final dot. Each field is
    // followed by an empty line and the text by one more line end, so a line for the empty trap
    // anywhere in between would break the match.
    EXPECT_NE(wire.find("\r\n\r\nMessage: Hi\r\n\r\nWebsite: typed by a person\r\n\r\n\r\n.\r\n"),
              std::string::npos)
        << wire;
    // The search is case-sensitive, so the visitor's "Website:" doesn't count as a hit.
    EXPECT_EQ(wire.find("website:"), std::string::npos) << wire;
}

// A field is a trap only through FORMLETTER_HONEYPOT: with no settings, the same filled field is
// mailed like any other.
TEST(Honeypot, WithoutTheSettingAFieldOfThatNameIsTheVisitorsAsBefore) {
    ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
    const ProgramRun result = run(withField(wholeForm, "website", "http://a.test/"), {});
    EXPECT_EQ(result.output, thanks);
    EXPECT_NE(peer.received().find("website: http://a.test/\r\n"), std::string::npos);
}

TEST(OperatorLog, EachFailedRequestWritesOneSafeLineOnlyWhenAskedTo) {
    // A server's refusal may repeat bytes of its own choosing, control bytes among them; a
    // lone CR stays inside a reply's last line.
    const std::string sly = "to\x1b]0;x\x07@example.org";
    // If the CR got through, the rest could pass for a log line of the program's own. ESC, BEL and
    // CR must each come out as one space, which gives "<to ]0;x @example.org>: rejected
    // formletter: forged".
    const std::string echoed = "550 5.1.1 <" + sly + ">: rejected\rformletter: forged";
    // 2,004 bytes, well past the cut. The expected line is the first 1,000 bytes and then a line
    // feed, so the closing bracket is lost with the rest.
    const std::string longReply = "550 " + std::string(2000, 'r');
    // Left open on purpose: a row adds the reply's last line and the closing bracket.
    const std::string refusedLine = "formletter: " + refused250 + " (server said: ";
    // The Message-ID and the size (which holds the Message-ID's and the Date's) vary.
    const std::string mailedLine =
        "formletter: Mailed to to@example.org as <ID>, N bytes, accepted by 127.0.0.1:25.\n";
    // Turns the varying part into the fixed "as <ID>, N bytes" that mailedLine is written with.
    // Output without such a part passes through unchanged, so the replacement can be applied to
    // every row.
    const std::regex variable("as <[^>]*>, [0-9]+ bytes");
    const struct {
        const char* what;
        FormFields form;
        PeerScript script;
        Settings settings;
        std::string line;  // the whole of standard error
    } cases[] = {
        {"a refusal, with the last line of the server's reply",
         wholeForm,
         refusingRecipient("550 5.7.1 Relaying denied"),
         {{logOn, "1"}},
         refusedLine + "550 5.7.1 Relaying denied)\n"},
        {"the same without the setting",
         wholeForm,
         refusingRecipient("550 5.7.1 Relaying denied"),
         {},
         ""},
        {"0 is off", wholeForm, refusingRecipient("550 5.7.1 Relaying denied"), {{logOn, "0"}}, ""},
        {"yes is on",
         wholeForm,
         refusingRecipient("550 5.7.1 Relaying denied"),
         {{logOn, "yes"}},
         refusedLine + "550 5.7.1 Relaying denied)\n"},
        {"a value that is no flag writes the line that names it",
         wholeForm,
         PeerScript::acceptingEverything(),
         {{logOn, "maybe"}},
         "formletter: " + cgiError("The operator settings are not valid.") +
             " (FORMLETTER_LOG: \"maybe\" is not 1, yes, true, on, 0, no, false or off)\n"},
        {"control bytes in the server's reply become spaces",
         wholeForm,
         refusingRecipient(echoed),
         {{logOn, "1"}},
         refusedLine + "550 5.1.1 <to ]0;x @example.org>: rejected formletter: forged)\n"},
        {"a visitor's CR LF never reaches the line",
         withField(wholeForm, "To", "to@example.org\r\nformletter: forged"),
         PeerScript::acceptingEverything(),
         {{logOn, "1"}},
         "formletter: " + smtpError("Invalid address.") + "\n"},
        {"cut at 1,000 bytes",
         wholeForm,
         refusingRecipient(longReply),
         {{logOn, "1"}},
         (refusedLine + longReply).substr(0, 1000) + "\n"},
        {"no reply behind the failure: no server said",
         withField(wholeForm, "SMTP", {}),
         PeerScript::acceptingEverything(),
         {{logOn, "1"}},
         "formletter: " + cgiError("Argument named SMTP doesn't exist.") + "\n"},
        {"the goodbye failing after the redirect: the mail's line, then the failure's",
         wholeForm,
         refusingGoodbye(),
         {{logOn, "1"}},
         mailedLine + "formletter: " + waitingFor("221") + " (server said: 500 what)\n"},
        {"a mailed form writes whom it went to, as what, and which server took it",
         wholeForm,
         PeerScript::acceptingEverything(),
         {{logOn, "1"}},
         mailedLine},
        {"a mailed form without the setting writes nothing",
         wholeForm,
         PeerScript::acceptingEverything(),
         {},
         ""},
        {"a filled trap writes its line, naming the field and not its value",
         withField(wholeForm, "website", "http://spam.test/\r\nx"),
         PeerScript::acceptingEverything(),
         {{logOn, "1"}, {"FORMLETTER_HONEYPOT", "website"}},
         "formletter: The trap field website was filled in; nothing was sent.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.script, 25);
        const ProgramRun result = run(c.form, c.settings);
        EXPECT_FALSE(result.timedOut);
        // Compares the whole of standard error, so an additional line fails the case just as a
        // missing one does.
        EXPECT_EQ(std::regex_replace(result.errorOutput, variable, "as <ID>, N bytes"), c.line);
    }
}

// Each line names the client, so that it can be matched to the access log; written to a
// file, as Apache's mod_cgid and lighttpd hand the program theirs, it carries its own time,
// which a web server that reads a pipe adds itself.
TEST(OperatorLog, EachLineNamesTheClientAndCarriesATimeWhereTheServerAddsNone) {
    // Has no "formletter: " in front, because in the second run the time stands between that
    // prefix and the client.
    const std::string line =
        "[client 203.0.113.5] " + cgiError("Argument named SMTP doesn't exist.") + "\n";
    // Without SMTP the request fails before it needs a server, so no scripted one is started, and
    // the line holds no Message-ID or size that varies.
    ProgramRequest request = ProgramRequest::posting(formBody(withField(wholeForm, "SMTP", {})));
    request.environment = {{logOn, "1"}, {"REMOTE_ADDR", "203.0.113.5"}};
    EXPECT_EQ(runProgram(request).errorOutput, "formletter: " + line);

    // The random number keeps test runs that go on at the same time from writing to one file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("formletter-log-" + std::to_string(std::random_device()()) + ".log");
    request.program = "/bin/sh";
    // The word after the script becomes $0 and the file's path $1. Once shift has dropped the
    // path, "$@" is the program's command alone. Only standard error goes to the file, and exec
    // puts the program in the shell's place, so the exit status seen is the program's own.
    request.arguments = {"-c", "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh", file.string()};
    // The command may be several words, a launcher first; each is passed as its own argument and
    // stays whole through the quoted "$@".
    for (const std::string& part : programCommand()) {
        request.arguments.push_back(part);
    }
    const ProgramRun run = runProgram(request);
    // A shell that couldn't start the program would end with 126 or 127 instead.
    EXPECT_EQ(run.exitStatus, 1);
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // Removed before the ASSERT below, which leaves the test at once when it fails and would leave
    // the file behind.
    std::filesystem::remove(file);
    // The time must have a numeric offset from UTC. The dot doesn't match a line feed and
    // regex_match wants the whole text, so the file must hold exactly one line; the group catches
    // what follows the time.
    const std::regex stamped(
        "formletter: \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\\] (.*\n)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(written, parts, stamped)) << written;
    EXPECT_EQ(parts[1].str(), line);
}
