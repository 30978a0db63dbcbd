// The wrap looks at eight bytes at a time to find where words and whitespace runs end. Every
// byte value must count as whitespace or not exactly as isWrapSpace says, at every place in
// such a group of eight.
#include <gtest/gtest.h>

#include <string>

#include "mail/body_wrap.hpp"
#include "support/wrap_reference.hpp"

namespace {

std::string wrapped(std::string text, int width) {
    mail::wrapText(text.data(), width);
    return text;
}

}  // namespace

TEST(WrapText, EveryByteValueAtEveryPlaceInAWordWrapsAsTheLiteralSteps) {
    for (int value = 1; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        for (std::size_t place = 0; place < 24; ++place) {
            // Words long enough to break at width 10, with the byte inside a word, inside a
            // whitespace run, and alone between the two.
            std::string text = std::string(30, 'w') + std::string(20, ' ') + std::string(30, 'v');
            text[place] = byte;
            text[30 + place % 20] = byte;
            text[50 + place] = byte;
            SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(place));
            ASSERT_EQ(wrapped(text, 10), wrap_reference::wrapped(text, 10));
            ASSERT_EQ(wrapped(text, 74), wrap_reference::wrapped(text, 74));
        }
    }
}
