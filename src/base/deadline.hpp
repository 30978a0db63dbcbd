// A moment by which something must be over, on the monotonic clock: a change of the system's
// time neither lengthens nor shortens it. Each wait that runs under it asks what is left. The
// default deadline never passes. Raises nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // The deadline that never passes.
    Deadline() noexcept = default;
    explicit Deadline(Clock::time_point end) noexcept : end(end) {}
    // The deadline `span` from now.
    static Deadline in(std::chrono::milliseconds span) noexcept {
        return Deadline(Clock::now() + span);
    }

    // Whole milliseconds left, rounded up, so that a wait of that length does not end before
    // the deadline; 0 once it has passed; INT_MAX when it never passes or is further away.
    int millisecondsLeft() const noexcept {
        if (end == Clock::time_point::max()) {
            return INT_MAX;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    // The limit of one wait whose own limit is limitMs (negative: none): the smaller of that
    // and what is left; -1 (none) only when neither bounds it.
    int limitOf(int limitMs) const noexcept {
        if (end == Clock::time_point::max()) {
            return limitMs < 0 ? -1 : limitMs;
        }
        const int left = millisecondsLeft();
        return limitMs < 0 ? left : std::min(limitMs, left);
    }
    bool passed() const noexcept { return millisecondsLeft() == 0; }

    // The earlier of the two.
    Deadline earlier(Deadline other) const noexcept { return Deadline(std::min(end, other.end)); }
    Clock::time_point at() const noexcept { return end; }

private:
    Clock::time_point end = Clock::time_point::max();
};
