/*
 * Checks text-mode translation in both directions: TextInput turns CR LF into LF and ends at byte
 * 26, and TextOutput turns LF into CR LF. Each table runs once against a string in memory and once
 * against a temporary file, and both must give the same bytes. With a limit set, the position left
 * in the file is checked too. The last tests make an output stream fail, then check that it stays
 * failed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "cgi/text_stream.hpp"
#include "temp_file.hpp"

namespace {

using namespace std::string_literals;

// The boundary cases are built around this size: chunk - 1 plain bytes and then CR LF put the CR
// at offset 65535, the last byte of the first read, and the LF at the start of the second. If
// TextInput read in another size, those cases would still pass but no longer test a boundary.
constexpr std::size_t chunk = 64 * 1024;

// Everything the input delivers until it ends, with a bound so that a fault cannot spin.
std::string drained(TextInput& input, std::size_t most = 4 * chunk) {
    std::string result;
    // The next byte is taken before the size is tested, so stopping at the bound loses one byte.
    // No case gets there: the longest delivers 2 * chunk + 7 bytes, and the default bound is 4 *
    // chunk.
    for (int c = input.get(); c != EOF && result.size() < most; c = input.get()) {
        result.push_back(static_cast<char>(c));
    }
    return result;
}

std::string run(std::size_t length, char c) {
    return std::string(length, c);
}

struct InputCase {
    std::string raw;
    std::string delivered;
};

// Each case is read both from memory and from a file, whose reads come in 64 KiB chunks.
const InputCase inputCases[] = {
    {"", ""},
    {"a\r\nb", "a\nb"},
    {"a\rb", "a\rb"},
    {"a\r", "a\r"},
    {"\r\r\n", "\r\n"},
    {"\r\n\r\n", "\n\n"},
    {"\n\r", "\n\r"},
    {"a\x1a"
     "b",
     "a"},
    {"\r\x1a"
     "b",
     "\r"},
    {"\x1a", ""},
    {"\0\xff\x80"s, "\0\xff\x80"s},
    // Across the boundary between two reads.
    {run(chunk - 1, 'x') + "\r\ny", run(chunk - 1, 'x') + "\ny"},
    {run(chunk - 1, 'x') + "\ry", run(chunk - 1, 'x') + "\ry"},
    {run(chunk - 1, 'x') + "\r\x1ay", run(chunk - 1, 'x') + "\r"},
    {run(chunk - 1, 'x') + "\r", run(chunk - 1, 'x') + "\r"},
    {run(chunk, 'x') + "\x1ay", run(chunk, 'x')},
    {run(chunk, 'x') + "\r\n", run(chunk, 'x') + "\n"},
    {run(2 * chunk + 7, 'x'), run(2 * chunk + 7, 'x')},
};

TEST(TextInput, CrLfArrivesAsLfALoneCrStaysAndByte26EndsTheInput) {
    for (const auto& c : inputCases) {
        // Shows only the last 8 raw bytes, since the long cases differ at their ends.
        SCOPED_TRACE(testing::PrintToString(c.raw.substr(c.raw.size() > 8 ? c.raw.size() - 8 : 0)));
        TextInput fromMemory(c.raw);
        EXPECT_EQ(drained(fromMemory), c.delivered);
        EXPECT_EQ(fromMemory.get(), EOF);

        const FileHandle file = fileHolding(c.raw);
        ASSERT_NE(file, nullptr);
        TextInput fromFile(file.get());
        EXPECT_EQ(drained(fromFile), c.delivered);
        EXPECT_EQ(fromFile.get(), EOF);
    }
}

TEST(TextInput, TheEndStaysEvenWhenTheFileGoesOn) {
    const FileHandle file = fileHolding(
        "a\x1a"
        "bc");
    ASSERT_NE(file, nullptr);
    TextInput input(file.get());
    EXPECT_EQ(input.get(), 'a');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(input.get(), EOF);
    }
}

TEST(TextInput, ALimitCountsRawBytesAndStopsTheLookPastACr) {
    struct Case {
        std::string raw;
        std::uint64_t limit;
        std::string delivered;
    };
    // In "ab\r\n" with limit 3 the LF is the fourth raw byte, so the CR comes out alone. In
    // "a\r\nb" the same limit covers the whole CR LF pair, and three raw bytes give two
    // characters.
    const Case cases[] = {
        {"abcdef", 3, "abc"}, {"abcdef", 0, ""},
        {"a\r\nb", 3, "a\n"}, {"ab\r\n", 3, "ab\r"},
        {"a\rbc", 3, "a\rb"}, {run(chunk + 10, 'x'), chunk + 3, run(chunk + 3, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TextInput fromMemory(c.raw);
        fromMemory.limitTo(c.limit);
        EXPECT_EQ(drained(fromMemory), c.delivered);

        const FileHandle file = fileHolding(c.raw);
        ASSERT_NE(file, nullptr);
        TextInput fromFile(file.get());
        fromFile.limitTo(c.limit);
        EXPECT_EQ(drained(fromFile), c.delivered);
        // Each raw text is longer than its limit, so the position matches only if no read went
        // past the limit, not even to fill a chunk.
        EXPECT_EQ(std::ftell(file.get()), static_cast<long>(c.limit));
    }
}

TEST(TextOutput, EveryLfGoesOutAsCrLfAndEveryOtherByteUnchanged) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},     {"a\nb", "a\r\nb"},     {"\n\n", "\r\n\r\n"},
        {"\r", "\r"}, {"a\r\nb", "a\r\r\nb"}, {"\0\xff\x1a"s, "\0\xff\x1a"s},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::string sink;
        TextOutput toMemory(sink);
        toMemory.write(text);
        EXPECT_EQ(sink, bytes);

        NamedTempFile target;
        // Binary mode keeps the C library from translating as well; on Windows it would otherwise
        // turn the CR LF written here into CR CR LF.
        FileHandle file(std::fopen(target.name().c_str(), "wb"), std::fclose);
        ASSERT_NE(file, nullptr);
        TextOutput toFile(file.get());
        for (char c : text) {
            toFile.put(c);
        }
        // The file is still open when its contents are read back, so the bytes must first leave
        // the stream's buffer.
        toFile.flush();
        EXPECT_EQ(target.contents(), bytes);
        EXPECT_FALSE(toFile.failed());
    }
}

// A stream that failed stays failed: writing to it again, once the file would take bytes,
// must not bring half a reply to the web server.
TEST(TextOutput, AFailedWriteIsSilentAndEverythingAfterItIsDropped) {
    NamedTempFile target;
    // Open for reading only, so the stream refuses whatever is written to it.
    FileHandle file(std::fopen(target.name().c_str(), "rb"), std::fclose);
    ASSERT_NE(file, nullptr);
    TextOutput out(file.get());
    out.write("refused\n");
    out.flush();
    EXPECT_TRUE(out.failed());

    // The same FILE now accepts writes, and reopening has cleared its error indicator. Only a
    // failure remembered by the TextOutput itself can keep the later bytes out.
    ASSERT_EQ(std::freopen(target.name().c_str(), "wb", file.get()), file.get());
    out.write("later\n");
    out.put('x');
    out.flush();
    EXPECT_TRUE(out.failed());
    // Flushes past the TextOutput, so that bytes wrongly handed to the stream would show in the
    // file.
    std::fflush(file.get());
    EXPECT_EQ(target.contents(), "");
}

TEST(TextOutput, AFailedFlushMarksTheStreamFailed) {
    FileHandle full(std::fopen("/dev/full", "wb"), std::fclose);
    if (full == nullptr) {
        GTEST_SKIP() << "this platform has no /dev/full";
    }
    TextOutput out(full.get());
    out.write("buffered, then refused\n");
    EXPECT_FALSE(out.failed());  // the bytes are still in the stream's buffer
    out.flush();
    EXPECT_TRUE(out.failed());
    out.write("more");
    out.flush();
    EXPECT_TRUE(out.failed());
}

}  // namespace
