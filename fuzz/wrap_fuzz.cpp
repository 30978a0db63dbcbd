// The wrap of the mail body: the first byte picks the width, the rest is the text. The result
// keeps the length, breaks only whitespace, leaves no line of the width or more but a lone
// word, and on small inputs equals the step-by-step reading of the rules.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "mail/body_wrap.hpp"
#include "support/wrap_reference.hpp"

namespace {

// Inputs up to this size are also wrapped by the slow reference.
constexpr std::size_t referenceLimit = 4096;

void checkLines(std::string_view wrapped, int width) {
    std::size_t start = 0;
    while (start <= wrapped.size()) {
        std::size_t end = wrapped.find('\n', start);
        if (end == std::string_view::npos) {
            end = wrapped.size();
        }
        const std::string_view line = wrapped.substr(start, end - start);
        if (static_cast<long long>(line.size()) >= width) {
            for (const char c : line) {
                FUZZ_CHECK(!mail::isWrapSpace(c));
            }
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Widths from -2 to 100: the program's 74, the small ones that break often, and the odd.
    const int width = static_cast<int>(data[0] % 103) - 2;
    const std::string original(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = original.substr(0, original.find('\0'));

    std::string inPlace = text;
    FUZZ_CHECK(mail::wrapText(inPlace.data(), width) == inPlace.data());
    FUZZ_CHECK(inPlace.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        FUZZ_CHECK(inPlace[i] == text[i] || (mail::isWrapSpace(text[i]) && inPlace[i] == '\n'));
    }
    checkLines(inPlace, width);

    // The string form wraps up to the first NUL and leaves what follows it alone.
    std::string withTail = original;
    mail::wrapText(withTail, width);
    FUZZ_CHECK(withTail.size() == original.size());
    FUZZ_CHECK(withTail.compare(0, text.size(), inPlace) == 0);
    FUZZ_CHECK(withTail.compare(text.size(), std::string::npos, original, text.size()) == 0);

    for (std::size_t i = 0; i <= text.size(); i += 1 + i / 8) {
        FUZZ_CHECK(mail::tokenLength(text.c_str() + i) ==
                   wrap_reference::tokenLength(text.c_str() + i));
    }
    if (text.size() <= referenceLimit) {
        FUZZ_CHECK(inPlace == wrap_reference::wrapped(text, width));
    }
    return 0;
}
