// A reader's decoding of RFC 2047 encoded-words, written apart from the program's encoder,
// so that tests can say what a header carries.
#pragma once

#include <string>

// The bytes that one "=?UTF-8?B?...?=" or "=?UTF-8?Q?...?=" word carries. A word of any other
// form gives "(not an encoded-word: " + the word + ")", which no expected text holds.
std::string decodedWord(const std::string& word);

// The bytes of words separated by white space (folds included), which a reader drops.
std::string decodedWords(const std::string& words);
