// Letter case and white space of ASCII text, as protocol names, host names, numbers and the
// wrap read them: bytes 0x80 and above are never letters or white space here, whatever the
// C locale would say. Every layer classifies bytes through these, so they agree.
#pragma once

#include <cstddef>
#include <string_view>

// The six white-space bytes of the C locale: space, tab, LF, VT, FF and CR.
inline bool isAsciiSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline char lowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when both texts have the same bytes once ASCII letters are taken in lower case.
inline bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Calls `use` with each word of `text` in order, the words being the runs of bytes between
// bytes for which `isSeparator` is true; true as soon as `use` returns true for one.
template <typename IsSeparator, typename Use>
bool anyWord(std::string_view text, IsSeparator isSeparator, Use use) {
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && isSeparator(text[position])) {
            ++position;
        }
        std::size_t end = position;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        if (end > position && use(text.substr(position, end - position))) {
            return true;
        }
        position = end;
    }
    return false;
}
