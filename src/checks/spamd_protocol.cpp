/*
 * Builds the head of a spamd request and parses a complete answer, keeping nothing between calls.
 * readAnswer() splits the text at the first empty line, checks the status line, walks the header
 * lines and last compares the body with the announced length. It stops at the first thing wrong,
 * so a verdict comes out only when the whole answer held together.
 */
#include "checks/spamd_protocol.hpp"

#include <charconv>

#include "base/text.hpp"

namespace spamd {

namespace {

// "True ; 1003.3 / 5.0" into `verdict`; false when it is not of that form.
bool readSpamHeader(std::string_view value, Verdict& verdict) {
    const std::size_t semicolon = value.find(';');
    const std::size_t slash = value.find('/');
    // A slash before the semicolon would make the score's length below wrap around to a huge
    // number.
    if (semicolon == std::string_view::npos || slash == std::string_view::npos ||
        slash < semicolon) {
        return false;
    }
    const std::string_view truth = trimBlanks(value.substr(0, semicolon));
    const std::string_view score = trimBlanks(value.substr(semicolon + 1, slash - semicolon - 1));
    const std::string_view threshold = trimBlanks(value.substr(slash + 1));
    if (!(equalIgnoringCase(truth, "True") || equalIgnoringCase(truth, "False")) ||
        !isPlainDecimal(score) || !isPlainDecimal(threshold)) {
        return false;
    }
    // Written only once all three parts have passed, so a false return leaves `verdict` as it was.
    verdict.spam = equalIgnoringCase(truth, "True");
    verdict.score = score;
    verdict.threshold = threshold;
    return true;
}

}  // namespace

std::string requestHead(std::size_t messageSize) {
    return "SYMBOLS SPAMC/1.5\r\nContent-length: " + std::to_string(messageSize) + "\r\n\r\n";
}

std::optional<Verdict> readAnswer(std::string_view answer, std::string& fault) {
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        fault = "the answer ended before its header did";
        return std::nullopt;
    }
    // Keeps the line break of the last header line, so that every line in `head`, the status line
    // included, ends in one and the searches for it below always succeed.
    std::string_view head = answer.substr(0, headEnd + 2);
    const std::string_view body = answer.substr(headEnd + 4);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const std::size_t space = status.find(' ');
    if (!status.starts_with("SPAMD/1.") || space == std::string_view::npos) {
        fault = "the answer is not spamd's";
        return std::nullopt;
    }
    if (trimBlanks(status.substr(space + 1)) != "0 EX_OK") {
        // spamd's own words: a code and a name such as "75 EX_TEMPFAIL".
        fault = "spamd answered " + std::string(trimBlanks(status.substr(space + 1)));
        return std::nullopt;
    }
    Verdict verdict;
    bool spamSeen = false;
    std::optional<std::size_t> length;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            fault = "a header line of the answer has no colon";
            return std::nullopt;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        // A header of any other name is passed over.
        if (equalIgnoringCase(name, "Spam")) {
            // The test for a second header comes first, so a repeated one never overwrites the
            // verdict already read.
            if (spamSeen || !readSpamHeader(value, verdict)) {
                fault = spamSeen ? "the answer has two Spam headers"
                                 : "the Spam header is not a verdict";
                return std::nullopt;
            }
            spamSeen = true;
        } else if (equalIgnoringCase(name, "Content-length")) {
            std::size_t size = 0;
            const auto [stop, error] =
                std::from_chars(value.data(), value.data() + value.size(), size);
            // from_chars stops quietly at the first character that is no digit: "12abc" gives 12
            // with `stop` at the 'a', so the end is compared too. A number too large for size_t
            // shows in `error`.
            if (length || value.empty() || error != std::errc() ||
                stop != value.data() + value.size()) {
                fault = "the answer's Content-length is not one number";
                return std::nullopt;
            }
            length = size;
        }
    }
    if (!spamSeen) {
        fault = "the answer has no Spam header";
        return std::nullopt;
    }
    // Without a Content-length the body has to be empty. With "Content-length: 20", 12 bytes were
    // cut short and 25 are too many.
    if (body.size() != length.value_or(0)) {
        fault = body.size() < length.value_or(0) ? "the answer was cut short"
                                                 : "the answer is longer than it says";
        return std::nullopt;
    }
    verdict.rules = trimBlanks(body);
    return verdict;
}

}  // namespace spamd
