#include "checks/rate_limit.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/text.hpp"
#include "checks/spam_check.hpp"
#include "checks/state_store.hpp"
#include "net/host_literal.hpp"

namespace {

constexpr const char* RECORD_PREFIX = "rate-";
// Records looked at, and the most listed, by one request's sweep.
constexpr int SWEEP_SAMPLE = 4;
constexpr std::uint64_t SWEEP_LISTED = 16384;

// One record's times: decimal milliseconds, one a line, oldest first.
std::vector<std::int64_t> timesOf(std::string_view text) {
    std::vector<std::int64_t> times;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const LeadingDecimal number = leadingDecimal(line);
        // A line that is no time (a record cut short by a full disk) counts nothing.
        if (number.digits == line.size() && number.digits > 0) {
            times.push_back(static_cast<std::int64_t>(number.value));
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return times;
}

struct Limited {
    const RateLimit* limit = nullptr;
    std::string path;
};

// What taking one form from the records at and after `next` came to.
struct Taking {
    const std::vector<Limited>* records = nullptr;
    std::size_t next = 0;
    std::int64_t now = 0;
    Deadline wait;
    std::string visitor;
    std::exception_ptr raised;
};

os::LockedChange takeFrom(std::string& text, void* context) noexcept;

// Updates the record at `path` under its lock by `update`, waiting while another request
// holds it, until `wait` has passed.
void updateWaiting(const std::string& path, os::LockedChange (*update)(std::string&, void*),
                   void* context, Deadline wait) {
    // Room for the largest record any limit keeps, so that one kept under a higher limit is
    // read whole.
    constexpr std::size_t most = (MAX_RATE_COUNT + 1) * 24;
    for (;;) {
        switch (os::updateLockedFile(path.c_str(), most, update, context)) {
            case os::LockedUpdate::done:
                return;
            case os::LockedUpdate::failed:
                spamCheckNotMade(
                    "the rate record " + path + " cannot be updated: " + os::lastErrorText(),
                    Failure::internal);
            case os::LockedUpdate::busy:
                break;
        }
        if (wait.passed()) {
            spamCheckNotMade(
                "the rate record " + path + " was held by another request past the time allowed",
                Failure::gatewayTimeout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Updates the record `taking.next` under its lock, waiting while another request holds it.
void take(Taking& taking) {
    updateWaiting((*taking.records)[taking.next].path, takeFrom, &taking, taking.wait);
    if (taking.raised) {
        std::rethrow_exception(taking.raised);
    }
}

[[noreturn]] void refuse(const RateLimit& limit, const std::string& visitor, std::size_t counted,
                         std::int64_t waitMs) {
    CGIException error(TOO_MANY_SUBMISSIONS, Failure::tooMany);
    const long seconds = static_cast<long>((waitMs + 999) / 1000);
    error.setRetryAfterSeconds(seconds < 1 ? 1 : seconds);
    const std::string detail =
        std::string(limit.setting) + " " + limit.text + ": " + std::to_string(counted) + " forms " +
        (std::strcmp(limit.setting, RATE_LIMIT_SITE_SETTING) == 0 ? std::string("from all visitors")
                                                                  : "from " + visitor) +
        " in the window; the next may pass in " + std::to_string(error.retryAfterSeconds()) + " s";
    error.setLogDetail(detail.c_str());
    throw error;
}

// The update of one record: drops the times past its window, refuses when as many remain as
// the limit lets through, and otherwise adds this form's time once the records after it have
// taken it too.
os::LockedChange takeFrom(std::string& text, void* context) noexcept {
    auto& taking = *static_cast<Taking*>(context);
    try {
        const std::size_t index = taking.next;
        const RateLimit& limit = *(*taking.records)[index].limit;
        const std::int64_t windowMs = limit.windowSeconds * 1000;
        std::vector<std::int64_t> times = timesOf(text);
        std::size_t first = 0;
        while (first < times.size() && times[first] <= taking.now - windowMs) {
            ++first;
        }
        const std::size_t inWindow = times.size() - first;
        if (inWindow >= limit.count) {
            // The form may pass once as few remain as let one more through.
            const std::int64_t freed = times[times.size() - limit.count] + windowMs;
            refuse(limit, taking.visitor, inWindow, freed - taking.now);
        }
        if (index + 1 < taking.records->size()) {
            taking.next = index + 1;
            take(taking);
        }
        std::string kept;
        for (std::size_t i = first; i < times.size(); ++i) {
            kept += std::to_string(times[i]) + "\n";
        }
        text = kept + std::to_string(taking.now) + "\n";
        return os::LockedChange::replace;
    } catch (...) {
        if (!taking.raised) {
            taking.raised = std::current_exception();
        }
        return os::LockedChange::keep;
    }
}

struct SweepSample {
    std::array<std::string, SWEEP_SAMPLE> names;
    int taken = 0;
    std::uint64_t listed = 0;
    std::uint64_t random = 0;
    const char* prefix = RECORD_PREFIX;
};

bool sampleRecord(const char* name, void* context) noexcept {
    auto& sample = *static_cast<SweepSample*>(context);
    if (std::strncmp(name, sample.prefix, std::strlen(sample.prefix)) != 0) {
        return true;
    }
    if (++sample.listed > SWEEP_LISTED) {
        return false;
    }
    // A linear congruential step spreads the draws; the sweep needs no secret.
    sample.random = sample.random * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint64_t slot =
        sample.listed <= SWEEP_SAMPLE ? sample.listed - 1 : (sample.random >> 33) % sample.listed;
    if (slot < SWEEP_SAMPLE) {
        try {
            sample.names[slot] = name;
        } catch (...) {
            return false;
        }
        sample.taken = std::max(sample.taken, static_cast<int>(slot) + 1);
    }
    return true;
}

// The record goes when the last time it holds is past the longest window: it counts nothing.
struct Staleness {
    std::int64_t before = 0;
};

os::LockedChange removeIfStale(std::string& text, void* context) noexcept {
    const auto& stale = *static_cast<Staleness*>(context);
    try {
        const std::vector<std::int64_t> times = timesOf(text);
        return times.empty() || times.back() <= stale.before ? os::LockedChange::remove
                                                             : os::LockedChange::keep;
    } catch (...) {
        return os::LockedChange::keep;
    }
}

// Removes a few records of the folder whose names begin with `prefix` and whose every time is
// past `longestSeconds`, so the folder holds about the visitors of one window, whatever the
// traffic. A record in use is left for a later sweep.
void sweep(const std::string& folder, const char* prefix, std::int64_t longestSeconds,
           std::int64_t nowMs) noexcept {
    SweepSample sample;
    sample.prefix = prefix;
    unsigned char seed[sizeof sample.random];
    if (!os::randomBytes(seed, sizeof seed)) {
        return;
    }
    std::memcpy(&sample.random, seed, sizeof seed);
    if (!os::forEachEntry(folder.c_str(), sampleRecord, &sample)) {
        return;
    }
    Staleness stale{nowMs - longestSeconds * 1000};
    for (int i = 0; i < sample.taken; ++i) {
        try {
            const std::string path = folder + "/" + sample.names[i];
            os::updateLockedFile(path.c_str(), (MAX_RATE_COUNT + 1) * 24, removeIfStale, &stale);
        } catch (...) {
            return;
        }
    }
}

// The Redis form of the same rule, in one script so that no other request comes between the
// count and the add: a sorted set for each limit, its members the forms, scored by their
// times; every key expires with its window. Gives {0} when the form is counted, or {limit's
// place, milliseconds until one more may pass, forms in the window}.
constexpr const char* COUNT_SCRIPT = R"(local now = tonumber(ARGV[1])
for i = 1, #KEYS do
  local count = tonumber(ARGV[1 + 2 * i])
  local window = tonumber(ARGV[2 + 2 * i])
  redis.call('ZREMRANGEBYSCORE', KEYS[i], '-inf', now - window)
  local n = redis.call('ZCARD', KEYS[i])
  if n >= count then
    local oldest = redis.call('ZRANGE', KEYS[i], n - count, n - count, 'WITHSCORES')
    return {i, tonumber(oldest[2]) + window - now, n}
  end
end
for i = 1, #KEYS do
  redis.call('ZADD', KEYS[i], now, ARGV[2])
  redis.call('PEXPIRE', KEYS[i], tonumber(ARGV[2 + 2 * i]))
end
return {0})";

// The form's member: its time and a random part, so that two forms of one millisecond are
// two members.
std::string memberAt(std::int64_t nowMs) {
    unsigned char random[8];
    if (!os::randomBytes(random, sizeof random)) {
        spamCheckNotMade("the system's random source failed", Failure::internal);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string member = std::to_string(nowMs) + "-";
    for (const unsigned char byte : random) {
        member += hex[byte >> 4];
        member += hex[byte & 0xf];
    }
    return member;
}

void countOnRedis(const StateSettings& state, const std::vector<Limited>& records,
                  const std::string& visitor, std::int64_t nowMs, const std::string& member,
                  Deadline deadline) {
    std::vector<std::string> words = {"EVAL", COUNT_SCRIPT, std::to_string(records.size())};
    for (const Limited& record : records) {
        words.push_back(record.path);
    }
    words.push_back(std::to_string(nowMs));
    words.push_back(member);
    for (const Limited& record : records) {
        words.push_back(std::to_string(record.limit->count));
        words.push_back(std::to_string(record.limit->windowSeconds * 1000));
    }
    const resp::Reply reply = callState(*state.redis, words, stateDeadline(deadline));
    const auto isInteger = [](const resp::Reply& item) {
        return item.kind == resp::Reply::Kind::integer;
    };
    if (reply.kind != resp::Reply::Kind::array || reply.items.empty() ||
        !std::all_of(reply.items.begin(), reply.items.end(), isInteger)) {
        unexpectedState(*state.redis, "the count's script answered no list of numbers");
    }
    const std::int64_t place = reply.items[0].number;
    if (place == 0 && reply.items.size() == 1) {
        return;
    }
    if (place < 1 || static_cast<std::size_t>(place) > records.size() || reply.items.size() != 3 ||
        reply.items[2].number < 0) {
        unexpectedState(*state.redis, "the count's script answered an unknown refusal");
    }
    refuse(*records[static_cast<std::size_t>(place - 1)].limit, visitor,
           static_cast<std::size_t>(reply.items[2].number), reply.items[1].number);
}

}  // namespace

std::string visitorOf(const char* remoteAddress) {
    unsigned char bytes[16];
    const std::string_view text = remoteAddress != nullptr ? remoteAddress : "";
    const int size = host_literal::addressBytes(text, bytes);
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (size == 16 && std::memcmp(bytes, mapped, sizeof mapped) == 0) {
        return "v4-" + std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
               std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
    }
    if (size == 4) {
        return "v4-" + std::string(text);
    }
    if (size == 16) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string visitor = "v6-";
        for (int i = 0; i < 8; ++i) {
            visitor += hex[bytes[i] >> 4];
            visitor += hex[bytes[i] & 0xf];
        }
        return visitor;
    }
    return "unknown";
}

void countForm(const StateSettings& state, const char* remoteAddress, std::int64_t nowMs,
               Deadline deadline) {
    std::vector<Limited> records;
    Taking taking;
    taking.visitor = visitorOf(remoteAddress);
    // A record's name: a file of the folder, or a key under the prefix.
    const std::string start =
        state.redis ? state.prefix + "rate:" : state.folder + "/" + RECORD_PREFIX;
    if (state.visitorLimit) {
        records.push_back({&*state.visitorLimit, start + taking.visitor});
    }
    if (state.siteLimit) {
        records.push_back({&*state.siteLimit, start + "site"});
    }
    if (records.empty()) {
        return;
    }
    if (state.redis) {
        countOnRedis(state, records, taking.visitor, nowMs, memberAt(nowMs), deadline);
        return;
    }
    taking.records = &records;
    taking.now = nowMs;
    // A record held longer than the state's share of the request is a fault.
    taking.wait = stateDeadline(deadline);
    take(taking);
    std::int64_t longest = 0;
    for (const auto* limit : {&state.visitorLimit, &state.siteLimit}) {
        if (*limit) {
            longest = std::max(longest, (*limit)->windowSeconds);
        }
    }
    sweep(state.folder, RECORD_PREFIX, longest, nowMs);
}

CountInRecord countInRecord(const StateSettings& state, const RateLimit& limit,
                            const char* recordPrefix, const std::string& name,
                            const std::string& counted, std::int64_t nowMs, Deadline deadline) {
    CountInRecord count;
    count.nowMs = nowMs;
    const std::vector<Limited> records = {
        {&limit, state.redis ? state.prefix + recordPrefix + ":" + name
                             : state.folder + "/" + recordPrefix + "-" + name}};
    count.record = records[0].path;
    if (state.redis) {
        count.member = memberAt(nowMs);
        countOnRedis(state, records, counted, nowMs, count.member, deadline);
        return count;
    }
    Taking taking;
    taking.visitor = counted;
    taking.records = &records;
    taking.now = nowMs;
    taking.wait = stateDeadline(deadline);
    take(taking);
    sweep(state.folder, (std::string(recordPrefix) + "-").c_str(), limit.windowSeconds, nowMs);
    return count;
}

namespace {

struct Uncounting {
    std::int64_t time = 0;
};

// Drops the last line that holds the count's time: the count itself, or one of the same
// millisecond, which counts the same.
os::LockedChange dropTime(std::string& text, void* context) noexcept {
    const auto& uncounting = *static_cast<Uncounting*>(context);
    try {
        std::vector<std::int64_t> times = timesOf(text);
        const auto found = std::find(times.rbegin(), times.rend(), uncounting.time);
        if (found == times.rend()) {
            return os::LockedChange::keep;
        }
        times.erase(std::next(found).base());
        std::string kept;
        for (const std::int64_t time : times) {
            kept += std::to_string(time) + "\n";
        }
        text = kept;
        return os::LockedChange::replace;
    } catch (...) {
        return os::LockedChange::keep;
    }
}

}  // namespace

void uncount(const StateSettings& state, const CountInRecord& count, Deadline deadline) {
    if (state.redis) {
        callState(*state.redis, {"ZREM", count.record, count.member}, stateDeadline(deadline));
        return;
    }
    Uncounting uncounting{count.nowMs};
    updateWaiting(count.record, dropTime, &uncounting, stateDeadline(deadline));
}
