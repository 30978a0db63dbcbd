// The rate limits (settings/state_settings.hpp): how many forms one visitor, and the site as
// a whole, may have mailed in any window of the operator's length. The window slides: each
// record keeps the times of the forms it counted in the last window, so no moment lets more
// through than the limit, as a fixed window would at its edge (twice the limit across it).
//
// A form is counted once it has passed every check and is about to be mailed or queued, and
// a filled trap is counted as a mailed form would be; a refused form costs nothing. One
// record is a file of the state folder, "rate-" and the visitor (or "site"), updated under its
// lock (os::updateLockedFile), so that of many requests at once exactly the limit's count
// pass; the visitor's record is taken first and the site's inside it, always in that order,
// so that two requests never wait for each other. Records older than their window are
// removed a few at a time, by the requests themselves.
// On a Redis state the same rule is one script over a sorted set for each limit
// ("<prefix>rate:<visitor>", "<prefix>rate:site"), which adds the form to every limit or to
// none; each key expires with its window, so nothing is swept.
// The same window counts for a limit of another kind in a record of its caller's naming
// (countInRecord: the reply limit, checks/reply_limit.hpp), which can be taken back.
#pragma once

#include <cstdint>
#include <string>

#include "base/deadline.hpp"
#include "settings/state_settings.hpp"

inline constexpr const char* TOO_MANY_SUBMISSIONS = "Too many submissions. Try again later.";

// Who a rate limit counts for `remoteAddress`, as REMOTE_ADDR gives it: "v4-" and the dotted
// IPv4 address, or "v6-" and the 16 hexadecimal digits of an IPv6 address's first 64 bits
// (one subscriber's network, which hands out the rest at will); an IPv4-mapped IPv6 address
// counts as its IPv4 address. "unknown" for anything else: those requests share one count.
std::string visitorOf(const char* remoteAddress);

// Counts one form from `remoteAddress` at `nowMs` (milliseconds since 1970) against each
// limit that `state` sets. Raises CGIException TOO_MANY_SUBMISSIONS (Failure::tooMany, 429)
// when a limit has counted as many forms in the last window, with the seconds until it takes
// one more as its retryAfterSeconds, and the log detail naming the limit and the visitor; the
// form is then counted by no limit. Raises CGIException "The spam check could not be made."
// (checks/spam_check.hpp) when a record cannot be read or written (500), or stays held by
// another request past `deadline` or the state's share of it (STATE_STORE_MS, 504), or a Redis
// cannot be used (502, 504: checks/state_store.hpp); the detail names the record or the store and
// the reason.
void countForm(const StateSettings& state, const char* remoteAddress, std::int64_t nowMs,
               Deadline deadline);

// One count in a record of the caller's, for a limit that is no visitor's nor the site's:
// the record's name (file or key), the count's time and, on Redis, its member.
struct CountInRecord {
    std::string record;
    std::int64_t nowMs = 0;
    std::string member;
};

// Counts one at `nowMs` against `limit` in the record "<recordPrefix>-<name>" of the state's
// folder, or the key "<prefix><recordPrefix>:<name>" of its Redis, by the same sliding
// window as countForm(), and sweeps that folder's stale records of the same prefix. Raises
// what countForm() raises, TOO_MANY_SUBMISSIONS with `counted` naming who was counted in its
// log detail; nothing is counted then.
CountInRecord countInRecord(const StateSettings& state, const RateLimit& limit,
                            const char* recordPrefix, const std::string& name,
                            const std::string& counted, std::int64_t nowMs, Deadline deadline);

// Takes back the count that countInRecord() made, for what then did not happen. Raises
// "The spam check could not be made." as countForm() does when the record cannot be updated.
void uncount(const StateSettings& state, const CountInRecord& count, Deadline deadline);
