// appendLine copies runs of plain bytes whole; it must take exactly what get() one byte at
// a time would take, and leave the rest of the input exactly where get() would leave it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cgi/text_stream.hpp"
#include "temp_file.hpp"

namespace {

// What the line and then the rest of the input read as, byte by byte after the line.
struct Reading {
    std::string line;
    std::string rest;
};

std::string restOf(TextInput& input) {
    std::string rest;
    for (int c = input.get(); c != EOF; c = input.get()) {
        rest.push_back(static_cast<char>(c));
    }
    return rest;
}

Reading oneByteAtATime(TextInput& input, std::uint64_t limit, std::uint64_t most) {
    input.limitTo(limit);
    Reading reading;
    while (reading.line.size() < most) {
        const int c = input.get();
        if (c == EOF || c == '\n') {
            break;
        }
        reading.line.push_back(static_cast<char>(c));
    }
    reading.rest = restOf(input);
    return reading;
}

Reading inRuns(TextInput& input, std::uint64_t limit, std::uint64_t most) {
    input.limitTo(limit);
    Reading reading;
    input.appendLine(reading.line, most);
    reading.rest = restOf(input);
    return reading;
}

struct LineCase {
    std::string bytes;
    std::uint64_t limit;
    std::uint64_t most;
};

}  // namespace

TEST(TextInputLine, ReadingInRunsTakesWhatReadingByteByByteTakes) {
    const std::string chunk(64 * 1024, 'x');
    const std::string many = chunk + chunk + "tail";
    // Lone CRs through more than one read, so that each run ends at a CR, then the line's end.
    std::string loneCarriageReturns;
    for (int i = 0; i < 40000; ++i) {
        loneCarriageReturns += "x\r";
    }
    const LineCase cases[] = {
        {"a=1&b=2", UINT64_MAX, 100},
        {"a=1&b=2\nafter the line", UINT64_MAX, 100},
        {"a\r\nb", UINT64_MAX, 100},
        {"a\rb\r\rc\r", UINT64_MAX, 100},
        {"ab\x1a"
         "cd",
         UINT64_MAX, 100},
        {"ab\r\x1a"
         "cd",
         UINT64_MAX, 100},
        {"abcdef", UINT64_MAX, 3},
        {"abcdef", 4, 100},
        {"ab\r\ncd", 3, 100},  // the limit falls between CR and LF
        {"ab\r\ncd", 4, 2},
        {"", UINT64_MAX, 100},
        {"abc", UINT64_MAX, 0},
        // A CR as the last byte of one read and its LF as the first of the next.
        {chunk.substr(1) + "\r\nrest", UINT64_MAX, UINT64_MAX},
        {many, UINT64_MAX, UINT64_MAX},
        {many, chunk.size() + 10, UINT64_MAX},
        {many, UINT64_MAX, chunk.size() + 5},
        {loneCarriageReturns + "\nrest", UINT64_MAX, UINT64_MAX},
        {loneCarriageReturns + "\x1a" + "rest", UINT64_MAX, UINT64_MAX},
        {loneCarriageReturns + "\r\nrest", UINT64_MAX, UINT64_MAX},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << c.bytes.size() << " limit " << c.limit
                                        << " most " << c.most << ": " << c.bytes.substr(0, 20));
        TextInput heldByteByByte(c.bytes);
        TextInput heldInRuns(c.bytes);
        const Reading expected = oneByteAtATime(heldByteByByte, c.limit, c.most);
        const Reading got = inRuns(heldInRuns, c.limit, c.most);
        EXPECT_EQ(got.line, expected.line);
        EXPECT_EQ(got.rest, expected.rest);

        FileHandle first = fileHolding(c.bytes);
        FileHandle second = fileHolding(c.bytes);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        TextInput fileByteByByte(first.get());
        TextInput fileInRuns(second.get());
        const Reading expectedFromFile = oneByteAtATime(fileByteByByte, c.limit, c.most);
        const Reading gotFromFile = inRuns(fileInRuns, c.limit, c.most);
        EXPECT_EQ(gotFromFile.line, expectedFromFile.line);
        EXPECT_EQ(gotFromFile.rest, expectedFromFile.rest);
        EXPECT_EQ(std::ftell(second.get()), std::ftell(first.get()));
    }
}
