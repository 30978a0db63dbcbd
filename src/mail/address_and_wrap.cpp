#include "mail/address_and_wrap.hpp"

#include <algorithm>
#include <cstring>

#include "request/errors.hpp"

namespace mail {

bool isWrapSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void checkAddress(const char* address) {
    const std::size_t length = std::strlen(address);
    const char* lastDot = std::strrchr(address, '.');
    const bool passes = length >= 5 && std::strchr(address, '@') != nullptr &&
                        lastDot != nullptr && std::strlen(lastDot + 1) <= 3 &&
                        std::strpbrk(address, "\r\n") == nullptr;
    if (!passes) {
        throw SMTPException("Invalid address.");
    }
}

int tokenLength(const char* text) noexcept {
    const char* end = text;
    while (*end != '\0' && isWrapSpace(*end)) {
        ++end;
    }
    while (*end != '\0' && !isWrapSpace(*end)) {
        ++end;
    }
    return static_cast<int>(end - text);
}

namespace {

// The wrap rules, taken one token at a time. When a token that begins with whitespace does
// not fit, its first whitespace becomes a break and its rest is tried again on a fresh line;
// that repeats until the rest fits or is only its word. Those k breaks are written in one go,
// which keeps a long whitespace run linear instead of rescanning it once per break.
void wrapRange(char* text, std::size_t length, int width) noexcept {
    const long long limit = width;
    long long lineLength = 0;
    std::size_t position = 0;
    while (position < length) {
        std::size_t wordStart = position;
        while (wordStart < length && isWrapSpace(text[wordStart])) {
            ++wordStart;
        }
        std::size_t wordEnd = wordStart;
        while (wordEnd < length && !isWrapSpace(text[wordEnd])) {
            ++wordEnd;
        }
        const long long spaces = static_cast<long long>(wordStart - position);
        const long long word = static_cast<long long>(wordEnd - wordStart);
        if (lineLength + spaces + word < limit || spaces == 0) {
            // It fits, or it is a word at the start of a line, which is taken whole.
            lineLength += spaces + word;
        } else {
            const long long breaks = 1 + std::clamp(spaces + word - limit, 0LL, spaces - 1);
            std::fill_n(text + position, breaks, '\n');
            lineLength = spaces - breaks + word;
        }
        position = wordEnd;
    }
}

}  // namespace

char* wrapText(char* buffer, int width) noexcept {
    wrapRange(buffer, std::strlen(buffer), width);
    return buffer;
}

void wrapText(std::string& text, int width) noexcept {
    wrapRange(text.data(), std::min(text.size(), std::strlen(text.c_str())), width);
}

}  // namespace mail
