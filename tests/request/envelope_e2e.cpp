// The envelope and the address headers, exactly as the server reads them, for each kind of
// address a visitor may type: one address goes as one address, with no ESMTP parameter of the
// visitor's, and a domain beyond ASCII goes as its A-label.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/date_hidden.hpp"
#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/error_texts.hpp"
#include "support/helo_line.hpp"
#include "support/message_id_hidden.hpp"
#include "support/scripted_peer.hpp"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The valid starting form. The rows below replace one field of it through withField, so a changed
// result can be traced to that field. SMTP names a host without a port, which is why the peer has
// to listen on 25.
const FormFields wholeForm = {{"SMTP", "127.0.0.1"},        {"To", "to@example.org"},
                              {"From", "from@example.org"}, {"Subject", "Hello"},
                              {"File", "/thanks.html"},     {"Message", "Hi"}};

// One page serves for a bad To and a bad From alike, so the page alone does not tell which field
// was refused.
const std::string invalidPage = errorPage("400 Bad Request", smtpError("Invalid address."));

// The whole dialogue of a mail from `from` to `to`, with `replyTo` after From when not empty.
std::string mailed(const std::string& to, const std::string& from,
                   const std::string& replyTo = {}) {
    // The same strings fill the envelope and the header fields, so a row passes only if both carry
    // the address in the same form: ann@xn--mller-kva.de must stand in MAIL FROM and in From. Date
    // and Message-ID are placeholders because they differ from run to run.
    std::string wire = heloLine() + "MAIL FROM: <" + from + ">\r\nRCPT TO: <" + to +
                       ">\r\nDATA\r\n" + hiddenDateLine + hiddenMessageIdLine + "To: " + to +
                       "\r\nFrom: " + from + "\r\n";
    if (!replyTo.empty()) {
        wire += "Reply-To: " + replyTo + "\r\n";
    }
    // The empty line after Subject ends the header, and the dot alone on its line ends the
    // message, so QUIT is read as a command again.
    return wire + "Subject: Hello\r\n\r\nMessage: Hi\r\n\r\n\r\n.\r\nQUIT\r\n";
}

// The greeting is exchanged before an address is refused, but no MAIL FROM follows, even when it
// is the To that is bad.
const std::string refusedBeforeMail = heloLine() + "QUIT\r\n";

}  // namespace

TEST(Envelope, EachAddressGoesOnTheWireAsExactlyOneAddress) {
    // With this setting the site's address fills MAIL FROM and From, and the visitor's moves to
    // Reply-To, where it must still be one valid address.
    const std::string sender = "FORMLETTER_SENDER";
    const struct {
        const char* what;
        // Some literals are split after \xbc because a hex escape takes in every hex digit that
        // follows, and the c of "cher" is one.
        FormFields form;
        Settings settings;
        std::string page;
        std::string wire;
    } cases[] = {
        {"plain addresses",
         wholeForm,
         {},
         "Location: /thanks.html\r\n\r\n",
         mailed("to@example.org", "from@example.org")},
        {"ESMTP parameters after From",
         withField(wholeForm, "From", "ann@example.org> RET=FULL ENVID=x"),
         {},
         invalidPage,
         refusedBeforeMail},
        {"ESMTP parameters after To",
         withField(wholeForm, "To", "to@example.org> NOTIFY=SUCCESS ORCPT=rfc822;eve@evil.test"),
         {},
         invalidPage,
         refusedBeforeMail},
        {"two addresses for Reply-To beside the site's sender",
         withField(wholeForm, "From", "ann@example.net, eve@evil.test"),
         {{sender, "forms@example.org"}},
         invalidPage,
         refusedBeforeMail},
        {"a form feed in From beside the site's sender",
         withField(wholeForm, "From", "ann@example.net\f"),
         {{sender, "forms@example.org"}},
         invalidPage,
         refusedBeforeMail},
        {"the visitor's address as Reply-To",
         withField(wholeForm, "From", "ann@example.net"),
         {{sender, "forms@example.org"}},
         "Location: /thanks.html\r\n\r\n",
         mailed("to@example.org", "forms@example.org", "ann@example.net")},
        {"a domain beyond ASCII in From",
         withField(wholeForm, "From", "ann@m\xc3\xbcller.de"),
         {},
         "Location: /thanks.html\r\n\r\n",
         mailed("to@example.org", "ann@xn--mller-kva.de")},
        {"a domain beyond ASCII in To",
         withField(wholeForm, "To",
                   "bob@b\xc3\xbc"
                   "cher.example"),
         {},
         "Location: /thanks.html\r\n\r\n",
         mailed("bob@xn--bcher-kva.example", "from@example.org")},
        {"a domain beyond ASCII as Reply-To",
         withField(wholeForm, "From", "ann@m\xc3\xbcller.de"),
         {{sender, "forms@example.org"}},
         "Location: /thanks.html\r\n\r\n",
         mailed("to@example.org", "forms@example.org", "ann@xn--mller-kva.de")},
        {"the site's sender beyond ASCII as its A-label",
         withField(wholeForm, "From", "ann@example.net"),
         {{sender, "forms@m\xc3\xbcller.de"}},
         "Location: /thanks.html\r\n\r\n",
         mailed("to@example.org", "forms@xn--mller-kva.de", "ann@example.net")},
        {"a To beyond ASCII that the operator's recipients allow",
         withField(wholeForm, "To",
                   "bob@b\xc3\xbc"
                   "cher.example"),
         {{"FORMLETTER_RECIPIENTS",
           "bob@b\xc3\xbc"
           "cher.example"}},
         "Location: /thanks.html\r\n\r\n",
         mailed("bob@xn--bcher-kva.example", "from@example.org")},
        {"a local part beyond ASCII",
         withField(wholeForm, "From", "j\xc3\xb6rg@example.org"),
         {},
         invalidPage,
         refusedBeforeMail},
        {"a domain that is no UTF-8",
         withField(wholeForm, "From",
                   "ann@m\xfc"
                   "ller.de"),
         {},
         invalidPage,
         refusedBeforeMail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Accepts whatever it is sent, so a refusal in the page is the program's own. A new peer
        // for each row keeps one row's bytes out of the next.
        ScriptedPeer peer(PeerScript::acceptingEverything(), 25);
        ProgramRequest request = ProgramRequest::posting(formBody(c.form));
        request.environment = c.settings;
        const ProgramRun run = runProgram(request);
        expectEndedByItself(run);
        EXPECT_EQ(run.output, c.page);
        // The whole dialogue is compared, so an extra command, parameter or header field fails the
        // row too.
        EXPECT_EQ(withDateAndMessageIdHidden(peer.received()), c.wire);
    }
}
