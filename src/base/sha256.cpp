/*
 * Turns input that arrives in pieces of any length into a SHA-256 digest, and builds the one-call
 * hash and the keyed HMAC on the same object. Input is cut into 64-byte blocks: add passes each
 * whole block to compress, which folds it into the eight words of state, and keeps the rest in
 * pending for the next call. finish sends the padding through add as well, which alters both the
 * state and the byte count, so a hasher yields one digest. hmac chains two hashers, the second
 * taking the digest of the first.
 */
#include "base/sha256.hpp"

#include <cstring>

#include "base/text.hpp"

namespace sha256 {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::size_t blockSize = 64;

// n must lie between 1 and 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// word.
constexpr std::uint32_t rotateRight(std::uint32_t x, int n) noexcept {
    return (x >> n) | (x << (32 - n));
}

// Read big-endian whatever the machine's own order is.
std::uint32_t wordAt(const unsigned char* p) noexcept {
    // Each byte is widened before its shift, since a plain byte would become a signed int and 0x80
    // << 24 would not fit. The bytes 61 62 63 80 give 0x61626380.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::string_view bytesOf(const Digest& digest) noexcept {
    // A view, not a copy: the digest must outlive it.
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

Hasher::Hasher() noexcept
    : state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

namespace {

// One round, with the eight working words named by their place in this round: the words
// do not move, the names do, so eight rounds in a row need no copying.
void compressionRound(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                      std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                      std::uint32_t constantAndWord) noexcept {
    const std::uint32_t sum1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
    // Each bit of e picks the bit of f where it is 1 and of g where it is 0.
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + sum1 + choice + constantAndWord;
    const std::uint32_t sum0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    // Only d and h change, and they serve as e and a of the next round. The sums wrap modulo 2^32,
    // which the algorithm requires, so the words must stay unsigned.
    d += t1;
    h = t1 + sum0 + majority;
}

}  // namespace

void Hasher::compress(const unsigned char* block) noexcept {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        w[t] = wordAt(block + 4 * t);
    }
    // Each further word mixes four earlier ones: w[16] comes from w[0], w[1], w[9] and w[14].
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 =
            rotateRight(w[t - 15], 7) ^ rotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 =
            rotateRight(w[t - 2], 17) ^ rotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Each call shifts the names one place, so the h just written is passed first in the next.
    // After eight calls the names are back where they began, and the loop can repeat.
    for (int t = 0; t < 64; t += 8) {
        compressionRound(a, b, c, d, e, f, g, h, roundConstants[t] + w[t]);
        compressionRound(h, a, b, c, d, e, f, g, roundConstants[t + 1] + w[t + 1]);
        compressionRound(g, h, a, b, c, d, e, f, roundConstants[t + 2] + w[t + 2]);
        compressionRound(f, g, h, a, b, c, d, e, roundConstants[t + 3] + w[t + 3]);
        compressionRound(e, f, g, h, a, b, c, d, roundConstants[t + 4] + w[t + 4]);
        compressionRound(d, e, f, g, h, a, b, c, roundConstants[t + 5] + w[t + 5]);
        compressionRound(c, d, e, f, g, h, a, b, roundConstants[t + 6] + w[t + 6]);
        compressionRound(b, c, d, e, f, g, h, a, roundConstants[t + 7] + w[t + 7]);
    }
    // Added to the old state, not stored over it, so that the result depends on every block before
    // this one.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void Hasher::add(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    totalSize += left;
    if (pendingSize > 0) {
        // Takes no more than completes the block: with 60 bytes pending and 10 arriving, 4 are
        // taken and compressed with them, and 6 remain.
        const std::size_t taken = left < blockSize - pendingSize ? left : blockSize - pendingSize;
        std::memcpy(pending.data() + pendingSize, p, taken);
        pendingSize += taken;
        p += taken;
        left -= taken;
        if (pendingSize < blockSize) {
            // Without this return the last line of the method would set pendingSize to 0 and lose
            // the bytes just kept.
            return;
        }
        compress(pending.data());
        pendingSize = 0;
    }
    // Whole blocks are compressed straight from the caller's memory, without passing through
    // pending.
    for (; left >= blockSize; p += blockSize, left -= blockSize) {
        compress(p);
    }
    if (left > 0) {
        std::memcpy(pending.data(), p, left);
    }
    // Now between 0 and 63, a range that the subtraction above and the padding in finish rely on.
    pendingSize = left;
}

Digest Hasher::finish() noexcept {
    // Taken before the padding is added, because add counts those bytes too.
    const std::uint64_t bits = totalSize * 8;
    // A 1 bit, zeros up to 8 bytes short of a block's end, then the length in bits.
    unsigned char tail[blockSize + 8] = {0x80};
    // The added blockSize keeps the unsigned subtraction from going below zero. With 3 bytes
    // pending, (120 - 4) % 64 = 52 zeros and a tail of 61 fill one block; with 56 pending, 63
    // zeros and a tail of 72, the whole array, fill two.
    const std::size_t zeros = (blockSize + 56 - (pendingSize + 1) % blockSize) % blockSize;
    const std::size_t tailSize = 1 + zeros + 8;
    for (int i = 0; i < 8; ++i) {
        // The length is written big-endian, from its lowest byte at the end backwards: for "abc",
        // 24 bits, the last byte is 0x18.
        tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    // The tail ends exactly on a block boundary, so nothing is left pending and state is final.
    add(std::string_view(reinterpret_cast<const char*>(tail), tailSize));
    Digest digest;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

Digest hash(std::string_view bytes) noexcept {
    Hasher hasher;
    hasher.add(bytes);
    return hasher.finish();
}

Digest hmac(std::string_view key, std::string_view message) noexcept {
    // Declared outside the branch because key may view it until the loop below has read it.
    Digest hashedKey;
    if (key.size() > blockSize) {
        hashedKey = hash(key);
        key = bytesOf(hashedKey);
    }
    unsigned char inner[blockSize];
    unsigned char outer[blockSize];
    for (std::size_t i = 0; i < blockSize; ++i) {
        // A short key is filled up with zeros to one block; one of exactly 64 bytes is used as it
        // is.
        const auto byte = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        inner[i] = static_cast<unsigned char>(byte ^ 0x36);
        outer[i] = static_cast<unsigned char>(byte ^ 0x5c);
    }
    Hasher first;
    first.add(std::string_view(reinterpret_cast<const char*>(inner), blockSize));
    first.add(message);
    const Digest innerDigest = first.finish();
    Hasher second;
    second.add(std::string_view(reinterpret_cast<const char*>(outer), blockSize));
    // The second hash takes the 32 raw bytes of the first digest, not their hexadecimal form.
    second.add(bytesOf(innerDigest));
    return second.finish();
}

std::array<char, 64> hexOf(const Digest& digest) noexcept {
    std::array<char, 64> text;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = hexDigit(digest[i] >> 4, HexLetters::lower);
        // hexDigit looks at the low four bits alone, so the high half needs no mask: 0xba gives
        // 'b', then 'a'. No terminator is written.
        text[2 * i + 1] = hexDigit(digest[i], HexLetters::lower);
    }
    return text;
}

bool equalInConstantTime(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Differing bits are gathered and never cleared, and the loop does not stop at the first:
        // 'a' against 'c' leaves 0x02 whatever follows.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace sha256
