/*
 * Checks the SHA-256 code against published results and against itself. Known messages and HMAC
 * inputs go through the one-call functions, and the digests are compared as hex text, so a
 * mismatch can be read in the failure output. Feeding a Hasher in two pieces needs no published
 * value, as the single call supplies the expected digest. The last test covers the comparison of
 * byte strings.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the length from the hex buffer itself, so nothing here relies on a closing NUL.
std::string hexText(const sha256::Digest& digest) {
    const auto hex = sha256::hexOf(digest);
    return std::string(hex.data(), hex.size());
}

struct HashCase {
    std::string message;
    const char* digest;
};

TEST(Sha256, GivesThePublishedDigests) {
    const HashCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const HashCase& c : cases) {
        // One message has a million bytes, so a failure shows at most the first 20.
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(hexText(sha256::hash(c.message)), c.digest);
    }
}

// The lengths around the padding's edges (55, 56, 63, 64 bytes) and a few blocks, fed whole
// and in two pieces split at every place, must agree.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string text(130, 'x');
    // SHA-256 padding takes at least 9 bytes, a marker and an 8-byte length: 55 + 9 = 64 fits one
    // block, while 56 spills into a second. 119 and 120 are the same edge one block later.
    for (std::size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 130}) {
        const std::string message = text.substr(0, size);
        const sha256::Digest whole = sha256::hash(message);
        // The cut may equal the size, so either piece can be empty; for size 0 both are.
        for (std::size_t cut = 0; cut <= size; ++cut) {
            SCOPED_TRACE(std::to_string(size) + " cut at " + std::to_string(cut));
            sha256::Hasher hasher;
            hasher.add(std::string_view(message).substr(0, cut));
            hasher.add(std::string_view(message).substr(cut));
            EXPECT_EQ(hasher.finish(), whole);
        }
    }
}

// Gives consecutive byte values: bytesFrom(1, 25) yields 0x01 up to 0x19.
std::string bytesFrom(int first, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>(first + i));
    }
    return bytes;
}

struct HmacCase {
    std::string key;
    std::string data;
    const char* mac;  // test case 5 gives only the first 128 bits
};

// RFC 4231, test cases 1 to 7.
TEST(HmacSha256, GivesThePublishedCodes) {
    const HmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {bytesFrom(1, 25), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const HmacCase& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string expected = c.mac;
        // Compares as many hex digits as the case supplies: 32 for the truncated code, 64 for the
        // others.
        EXPECT_EQ(hexText(sha256::hmac(c.key, c.data)).substr(0, expected.size()), expected);
    }
}

TEST(EqualInConstantTime, IsTrueOnlyForTheSameBytes) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // The row with NUL bytes gives its lengths explicitly: a view made from the bare literal would
    // end after "a", and both sides would be equal.
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"xbc", "abc", false},
        {{"a\0b", 3}, {"a\0c", 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(sha256::equalInConstantTime(c.a, c.b), c.equal);
    }
}

}  // namespace
