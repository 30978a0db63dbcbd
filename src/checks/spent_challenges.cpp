/*
 * Lets a challenge's signature be spent once by creating a marker named after it, a file in a
 * folder or a key in Redis. The store's answer to that creation tells whether the marker was there
 * before, with no separate look first. giveBack() removes the marker, so that the signature can be
 * spent again. Redis keys expire by themselves, while old files go when cleanUp() happens to draw
 * them in its random sample of the folder.
 */
#include "checks/spent_challenges.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "checks/spam_check.hpp"
#include "checks/state_store.hpp"

namespace {

bool isLowerHex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// True for exactly 64 lower-case hexadecimal digits; a longer name fails at its 65th character.
// This keeps the clean-up from removing other files, such as one with a dash or a capital letter
// in its name.
bool isSpentName(const char* name) noexcept {
    std::size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (length == 64 || !isLowerHex(name[length])) {
            return false;
        }
    }
    return length == 64;
}

// splitmix64: the sample only has to be spread, not secret, so one seed from the system's
// random source serves the whole listing.
std::uint64_t nextRandom(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A uniform sample of a listing's entries (reservoir sampling), without allocating. Only the
// entries drawn are looked at closely, so an entry costs a count and a random draw.
struct Sample {
    std::array<std::array<char, 65>, SpentChallenges::CLEAN_UP_SAMPLE> names{};
    // Slots in use, filled from the front; one of them may hold an empty name.
    int taken = 0;
    std::uint64_t listed = 0;
    std::uint64_t random = 0;
};

bool takeName(const char* name, void* context) noexcept {
    auto& sample = *static_cast<Sample*>(context);
    // Bounds the work in a huge folder: entries past this count are not sampled.
    if (++sample.listed > SpentChallenges::CLEAN_UP_LISTED) {
        return false;
    }
    std::uint64_t slot = sample.listed - 1;
    if (slot >= SpentChallenges::CLEAN_UP_SAMPLE) {
        // The first entries fill the slots in order; the n-th after that draws from 0 to n - 1 and
        // replaces a slot only when the draw falls inside the sample. With a sample of 4, the
        // tenth entry would get in 4 times out of 10, which keeps the chances even.
        slot = nextRandom(sample.random) % sample.listed;
        if (slot >= SpentChallenges::CLEAN_UP_SAMPLE) {
            return true;
        }
    } else {
        ++sample.taken;
    }
    // A name of another length is no spent file: its slot is left empty.
    std::array<char, 65>& kept = sample.names[slot];
    std::size_t length = 0;
    while (length < kept.size() && name[length] != '\0') {
        ++length;
    }
    kept[0] = '\0';
    // A length of 64 means the NUL stands at index 64, so the 65 bytes copied include it. A longer
    // name runs the scan to 65 and is not copied.
    if (length == kept.size() - 1) {
        std::memcpy(kept.data(), name, kept.size());
    }
    return true;
}

[[noreturn]] void cannotSpend(const std::string& path, const std::string& reason) {
    spamCheckNotMade("the spent challenge " + path + " cannot be created: " + reason,
                     Failure::internal);
}

}  // namespace

// Leaves `redis` unset, which is what sends the methods to the folder.
SpentChallenges::SpentChallenges(std::string folder, std::int64_t lifetimeSeconds)
    : folder(std::move(folder)), lifetime(lifetimeSeconds) {}

SpentChallenges::SpentChallenges(RedisEndpoint redis, std::string prefix,
                                 std::int64_t lifetimeSeconds, Deadline deadline)
    : lifetime(lifetimeSeconds),
      redis(std::move(redis)),
      keyPrefix(std::move(prefix)),
      deadline(deadline) {}

void SpentChallenges::spend(std::string_view signature) const {
    if (redis) {
        // NX sets the key only when it is absent, and nil is the answer when it exists. PX, in
        // milliseconds, goes in the same command, so no key is left without an expiry: 600 seconds
        // become 600000.
        const resp::Reply reply = callState(*redis,
                                            {"SET", keyPrefix + "spent:" + std::string(signature),
                                             "1", "NX", "PX", std::to_string(lifetime * 1000)},
                                            stateDeadline(deadline));
        if (reply.kind == resp::Reply::Kind::nil) {
            refuseAsSpam("the challenge was solved before");
        }
        if (reply.kind != resp::Reply::Kind::status || reply.text != "OK") {
            unexpectedState(*redis, "SET answered neither OK nor nil");
        }
        return;
    }
    const std::string path = folder + "/" + std::string(signature);
    switch (os::createNewFile(path.c_str())) {
        case os::NewFile::created:
            return;
        case os::NewFile::existed:
            // Does not return, so this case never runs on into the next.
            refuseAsSpam("the challenge was solved before");
        case os::NewFile::failed:
            break;
    }
    cannotSpend(path, os::lastErrorText());
}

bool SpentChallenges::giveBack(std::string_view signature) const noexcept {
    try {
        if (redis) {
            const resp::Reply reply =
                callState(*redis, {"DEL", keyPrefix + "spent:" + std::string(signature)},
                          stateDeadline(deadline));
            // DEL answers how many keys it removed: 0, and so false, when the key had expired or
            // was never set.
            return reply.kind == resp::Reply::Kind::integer && reply.number == 1;
        }
        return os::removeFile((folder + "/" + std::string(signature)).c_str());
    } catch (...) {
        return false;
    }
}

void SpentChallenges::cleanUp(std::int64_t now) const noexcept {
    if (redis) {
        return;
    }
    Sample sample;
    unsigned char seed[sizeof sample.random];
    if (!os::randomBytes(seed, sizeof seed)) {
        return;
    }
    std::memcpy(&sample.random, seed, sizeof seed);
    if (!os::forEachEntry(folder.c_str(), takeName, &sample)) {
        return;
    }
    // Room for the folder, '/', a name and the NUL, without allocating: the folder is the
    // operator's, so a path too long for the buffer just leaves the clean-up undone.
    char path[4096 + 66];
    // At the longest, 4096 bytes of folder, the '/' and 65 bytes of name with its NUL fill the
    // 4162 bytes exactly.
    if (folder.size() > 4096) {
        return;
    }
    std::memcpy(path, folder.data(), folder.size());
    path[folder.size()] = '/';
    for (int i = 0; i < sample.taken; ++i) {
        if (!isSpentName(sample.names[i].data())) {
            continue;
        }
        std::memcpy(path + folder.size() + 1, sample.names[i].data(), 65);
        std::int64_t made = 0;
        // A file whose age cannot be read is kept, as is one exactly at its lifetime: with 600
        // seconds, a file made at 1000 stays at 1600 and goes at 1601. Removing it sooner would
        // let its challenge be spent again.
        if (os::modifiedAt(path, made) && now - made > lifetime) {
            os::removeFile(path);
        }
    }
}
