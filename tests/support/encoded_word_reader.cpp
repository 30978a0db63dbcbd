/*
 * Turns encoded-words back into bytes. decodedWords cuts its input at white space and joins what
 * decodedWord gives for the pieces; decodedWord checks the frame, then undoes Q or base64 by the
 * letter in it. A badly framed word yields a marker text instead of an error.
 */
#include "support/encoded_word_reader.hpp"

std::string decodedWord(const std::string& word) {
    const std::string start = word.substr(0, 10);
    // The ten-character prefix and the closing "?=" make 12, so a shorter word cannot hold both
    // without overlap.
    if (word.size() < 12 || (start != "=?UTF-8?B?" && start != "=?UTF-8?Q?") ||
        word.compare(word.size() - 2, 2, "?=") != 0) {
        return "(not an encoded-word: " + word + ")";
    }
    const std::string text = word.substr(10, word.size() - 12);
    std::string bytes;
    if (start[8] == 'Q') {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '=' && i + 2 < text.size()) {
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                bytes += text[i] == '_' ? ' ' : text[i];
            }
        }
        return bytes;
    }
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        bits = bits << 6 | static_cast<unsigned>(digits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            // For "QQ==", bits is 16 * 64 + 16 = 1040 and count 12; 1040 >> 4 gives 65, 'A', and
            // the four bits left over are dropped.
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

std::string decodedWords(const std::string& words) {
    std::string bytes;
    std::size_t start = 0;
    while (start < words.size()) {
        const std::size_t end = words.find_first_of(" \t\r\n", start);
        const std::size_t stop = end == std::string::npos ? words.size() : end;
        if (stop > start) {
            bytes += decodedWord(words.substr(start, stop - start));
        }
        start = stop + 1;
    }
    return bytes;
}
