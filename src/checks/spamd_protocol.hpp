// SpamAssassin's spamd protocol (SPAMC/1.5), as far as this program speaks it: one SYMBOLS
// request for a whole message, and the answer that gives the verdict and the rules that hit.
// Nothing here touches the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace spamd {

// "SYMBOLS SPAMC/1.5", its Content-length and the empty line: what goes before the message.
std::string requestHead(std::size_t messageSize);

struct Verdict {
    bool spam = false;
    std::string score;      // as spamd wrote it, "1003.3"
    std::string threshold;  // "5.0"
    std::string rules;      // the rule names, joined by commas
};

// Reads the whole answer (the connection closed after it). Gives the verdict, or nothing and
// `fault` set for the log when it is no answer to trust: a status line that is not
// "SPAMD/1.x 0 EX_OK" (spamd's own error, EX_TEMPFAIL among them, is named), no Spam header
// or two of them, a Spam header that is not "True|False ; score / threshold" with decimal
// numbers, a Content-length that is no number or two of them, or a body shorter or longer than
// it says (an answer cut short).
std::optional<Verdict> readAnswer(std::string_view answer, std::string& fault);

}  // namespace spamd
