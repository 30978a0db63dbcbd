/*
 * Counts the links in a text and refuses the form when there are too many. linkCount cuts the text
 * into words in one pass and asks isLink about each; checkLinkCount compares the total with the
 * limit. Words are views into the caller's text, so counting copies nothing.
 */
#include "checks/link_count.hpp"

#include <string>

#include "base/text.hpp"
#include "checks/spam_check.hpp"

namespace {

bool endsWord(char c) noexcept {
    return isAsciiSpace(c) || c == '<' || c == '>' || c == '"' || c == '\'' || c == '(' || c == ')';
}

bool startsIgnoringCase(std::string_view word, std::string_view prefix) noexcept {
    return word.size() >= prefix.size() && equalIgnoringCase(word.substr(0, prefix.size()), prefix);
}

bool isLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isLabelByte(char c) noexcept {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '-';
}

// "example.org/…": at least two labels before the first '/', the last of letters only.
bool isBareDomainWithPath(std::string_view word) noexcept {
    const std::size_t slash = word.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const std::string_view domain = word.substr(0, slash);
    const std::size_t lastDot = domain.rfind('.');
    if (lastDot == std::string_view::npos || lastDot == 0) {
        return false;
    }
    // The last label tells a domain from other text with a slash: "1.5/2" fails here because "5"
    // is too short, and "10.12/x" because "12" is not letters.
    const std::string_view top = domain.substr(lastDot + 1);
    if (top.size() < 2) {
        return false;
    }
    for (const char c : top) {
        if (!isLetter(c)) {
            return false;
        }
    }
    // Counts the bytes since the last dot, so that an empty label is noticed, as in "a..b.org/".
    std::size_t labelSize = 0;
    for (const char c : domain.substr(0, lastDot)) {
        if (c == '.') {
            if (labelSize == 0) {
                return false;
            }
            labelSize = 0;
        } else if (!isLabelByte(c)) {
            return false;
        } else {
            ++labelSize;
        }
    }
    // The loop tests a label only when a dot follows it, so the one before the last dot is tested
    // here: "a..org/" ends with 0 and is no link.
    return labelSize > 0;
}

bool isLink(std::string_view word) noexcept {
    return startsIgnoringCase(word, "http://") || startsIgnoringCase(word, "https://") ||
           (startsIgnoringCase(word, "www.") && word.size() > 4) || isBareDomainWithPath(word);
}

}  // namespace

std::uint64_t linkCount(std::string_view text) noexcept {
    std::uint64_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && !endsWord(text[end])) {
            ++end;
        }
        // Two delimiters in a row leave an empty word, which is skipped.
        if (end > start && isLink(text.substr(start, end - start))) {
            ++count;
        }
        // Steps over the delimiter; after the last word this may be one past the size, which ends
        // the loop.
        start = end + 1;
    }
    return count;
}

void checkLinkCount(std::string_view text, std::uint64_t maxLinks) {
    const std::uint64_t count = linkCount(text);
    // A count equal to the limit passes, and with a limit of 0 the first link refuses the form.
    if (count > maxLinks) {
        refuseAsSpam("links: the form holds " + std::to_string(count) + " links, more than " +
                     std::to_string(maxLinks));
    }
}
