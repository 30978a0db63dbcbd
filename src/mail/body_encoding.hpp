// How the body goes on the wire when one of its lines would not fit SMTP's limit: RFC 5321
// allows 998 bytes a line before its CR LF. A line of the body is what runs between its line
// ends (CR LF, a lone LF or a lone CR, each of which goes out as CR LF), counted as it goes
// out: with a leading '.' doubled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

// The most bytes a line may hold on the wire, its CR LF not counted.
inline constexpr std::size_t LONGEST_WIRE_LINE = 998;

// What the wire form of `text` asks for, from one pass: `growth`, the bytes it adds (a CR or
// LF for each lone LF or CR, a '.' for each line that starts with one), how many of them are
// those dots, and whether some line would pass LONGEST_WIRE_LINE.
struct WireShape {
    std::size_t growth = 0;
    std::size_t dots = 0;
    bool overlong = false;
};
WireShape wireShapeOf(std::string_view text) noexcept;

// Whether some line of `text` would pass LONGEST_WIRE_LINE on the wire.
bool hasOverlongLine(std::string_view text) noexcept;

// Whether a line of `text`, whose lines all end in LF or CR LF, starts with '.': the one thing
// that the wire changes in a message's lines. Many bytes a step, with no search for line ends.
bool hasLineStartingWithDot(std::string_view text) noexcept;

// Writes the lines of `text` as they go on the wire from `out` on, and returns where they end:
// each line end (CR LF, a lone LF or a lone CR) as CR LF, and a '.' at a line's start doubled;
// text.size() + wireShapeOf(text).growth bytes in all. `out` may lie in the same buffer as
// the text, as long as it is at least that growth before the text's start: no byte is written
// before it has been read.
char* writeWireLines(std::string_view text, char* out) noexcept;

// The same without the doubled dots: the lines of a message, which the session stuffs as it
// sends them. text.size() + growth - dots bytes, under the same rule for `out`.
char* writeCrLfLines(std::string_view text, char* out) noexcept;

// The lines of the `size` bytes at `text`, which hold no CR, made where they lie: each LF
// becomes CR LF, written from the end backwards, so that no byte is moved twice. The room
// after them must hold one byte for each of their `lineFeeds` LFs. Returns where they end.
char* lineFeedsToCrLfInPlace(char* text, std::size_t size, std::size_t lineFeeds) noexcept;

// `text` in quoted-printable (RFC 2045, 6.7): each line end of the text a hard line break
// (CR LF), printable ASCII but '=' as it is, space and tab as they are but at a line's end,
// every other byte as "=XX"; every encoded line at most 76 characters, the longer ones ended
// by soft line breaks ("=" CR LF), which receivers take out again. Lossless for any bytes.
std::string quotedPrintable(std::string_view text);

// `text` with a line feed put in wherever a line would pass LONGEST_WIRE_LINE on the wire, so
// that each piece fits. For a body that has no character set to declare, the one case where
// the mail cannot carry the line whole.
std::string brokenIntoWireLines(std::string_view text);

}  // namespace mail
