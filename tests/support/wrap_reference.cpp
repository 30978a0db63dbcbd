#include "support/wrap_reference.hpp"

#include <cstring>

namespace wrap_reference {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int tokenLength(const char* text) {
    if (*text == '\0') {
        return 0;
    }
    int count = 0;
    while (text[count] != '\0' && isWhitespace(text[count])) {
        ++count;
    }
    if (text[count] == '\0') {
        return count;
    }
    while (text[count] != '\0' && !isWhitespace(text[count])) {
        ++count;
    }
    return count;
}

namespace {

// The steps on one line of the text's own, which holds no line feed.
void wrapLine(char* buffer, int width) {
    int lineStart = 0;
    int lineLength = 0;
    for (;;) {
        const int scan = lineStart + lineLength;
        const int token = tokenLength(buffer + scan);
        if (token == 0) {
            return;
        }
        if (lineLength + token < width) {
            lineLength += token;
        } else if (isWhitespace(buffer[scan])) {
            buffer[scan] = '\n';
            lineStart = scan + 1;
            lineLength = 0;
        } else {
            lineLength += token;
        }
    }
}

}  // namespace

char* wrapText(char* buffer, int width) {
    // A line runs from the last line feed to the next: each line of the text's own is
    // wrapped on its own, as if it were the whole text.
    // The text's end is found once: strchr from each line would read the rest of the text
    // again under AddressSanitizer, whose check of it measures the whole string each time.
    char* line = buffer;
    char* const textEnd = buffer + std::strlen(buffer);
    for (;;) {
        char* end =
            static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(textEnd - line)));
        if (end != nullptr) {
            *end = '\0';
        }
        wrapLine(line, width);
        if (end == nullptr) {
            return buffer;
        }
        *end = '\n';
        line = end + 1;
    }
}

std::string wrapped(const std::string& text, int width) {
    std::string copy = text.c_str();
    wrapText(copy.data(), width);
    return copy;
}

}  // namespace wrap_reference
