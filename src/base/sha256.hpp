// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104), computed here rather than taken from a
// system library: a proof-of-work check hashes a few dozen bytes, far less work than loading
// libcrypto or opening a BCrypt provider would be, and the result is the same on every
// platform. Nothing here raises or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sha256 {

using Digest = std::array<unsigned char, 32>;

// A hash fed in pieces: hashing "ab" and then "c" gives the digest of "abc".
class Hasher {
public:
    Hasher() noexcept;
    void add(std::string_view bytes) noexcept;
    // The digest of everything added. The hasher is spent afterwards: add nothing more.
    Digest finish() noexcept;

private:
    void compress(const unsigned char* block) noexcept;

    std::array<std::uint32_t, 8> state;
    std::array<unsigned char, 64> pending{};
    std::size_t pendingSize = 0;
    std::uint64_t totalSize = 0;
};

// The digest of `bytes`.
Digest hash(std::string_view bytes) noexcept;

// HMAC-SHA-256 of `message` under `key`; a key longer than 64 bytes is hashed first.
Digest hmac(std::string_view key, std::string_view message) noexcept;

// The 64 lower-case hexadecimal digits of a digest.
std::array<char, 64> hexOf(const Digest& digest) noexcept;

// Whether the two texts are equal, taking the same time wherever they differ (only their
// lengths may show): for comparing a secret-derived value with one a visitor sent.
bool equalInConstantTime(std::string_view a, std::string_view b) noexcept;

}  // namespace sha256
