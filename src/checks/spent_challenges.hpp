// The folder where solved challenges are remembered, so that each solution is taken once.
// A challenge is spent by creating a file named by its signature, in one step that no other
// request can come between; files that have outlived every challenge they could guard are
// removed a few at a time, by the requests themselves, so the folder needs no other care. A
// request whose form no server accepted may give its challenge back (giveBack).
// With a Redis state (settings/state_settings.hpp) a challenge is spent by one
// "SET <prefix>spent:<signature> 1 NX PX <lifetime>", which no other request, on this machine
// or another, can come between; the key expires with the challenge, so nothing is swept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.hpp"
#include "store/redis_connection.hpp"

class SpentChallenges {
public:
    // At most this many old files are looked at and removed by one request: the folder then
    // holds about 8/7 of the challenges that can still be posted, whatever the traffic.
    static constexpr int CLEAN_UP_SAMPLE = 8;
    // Entries beyond this many in the folder's own order are not looked at, which bounds the
    // work of one request; only a folder this full (about 14,000 forms mailed within one
    // lifetime) could then keep files past their time.
    static constexpr std::uint64_t CLEAN_UP_LISTED = 16384;

    // `lifetimeSeconds`: how long a challenge lives. A file older than that guards nothing,
    // since the challenge it names has expired.
    SpentChallenges(std::string folder, std::int64_t lifetimeSeconds);
    // The same on a Redis, keys under `prefix`, each use within the state's share of
    // `deadline` (checks/state_store.hpp).
    SpentChallenges(RedisEndpoint redis, std::string prefix, std::int64_t lifetimeSeconds,
                    Deadline deadline);

    // Spends the challenge of this signature (64 lower-case hexadecimal digits). Raises
    // CGIException "The spam check failed." (403) when it was spent before, and "The spam
    // check could not be made." (500) when the folder cannot be written, or (502, 504) when
    // the Redis cannot be used (checks/state_store.hpp); the log detail says which, and for
    // the latter the path or the store and the reason.
    void spend(std::string_view signature) const;

    // Gives back the challenge of this signature that this request's spend() spent: removes
    // its entry, so that one more spend() of it is taken. For a form that no mail server
    // accepted, so that the visitor's honest retry is not refused as a replay. Only the
    // request whose spend() succeeded may call it, and never once a server has accepted the
    // mail: that would let the solution be mailed twice. Safe against other requests: while
    // the entry exists, every other spend() of it is refused, so the entry removed is this
    // request's own; and no one can spend it again after the clean-up has removed it, since
    // the challenge has expired by then. False when the entry could not be removed (the
    // challenge then stays spent; the retry is refused). Never raises.
    bool giveBack(std::string_view signature) const noexcept;

    // Looks at up to CLEAN_UP_SAMPLE entries, chosen at random among the folder's first
    // CLEAN_UP_LISTED, and removes those that are spent files (names of the shape spend()
    // gives; nothing else is touched) made more than the lifetime before `now` (seconds since
    // 1970). Nothing on a Redis, whose keys expire. Never raises.
    void cleanUp(std::int64_t now) const noexcept;

private:
    std::string folder;
    std::int64_t lifetime;
    std::optional<RedisEndpoint> redis;
    std::string keyPrefix;
    Deadline deadline;
};
