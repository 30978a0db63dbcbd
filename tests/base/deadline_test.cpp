/*
 * Checks how a Deadline bounds a wait and which of two deadlines wins. Nothing sleeps: the
 * deadlines lie in the past, an hour ahead or never, so a slow run does not change the results.
 */
#include "base/deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

}  // namespace

TEST(Deadline, AWaitTakesTheSmallerOfItsOwnLimitAndWhatIsLeft) {
    const Deadline never;
    const Deadline passed = Deadline::in(milliseconds(-5));
    const Deadline far = Deadline::in(hours(1));
    struct Case {
        const char* what;
        Deadline deadline;
        int ownLimitMs;
        int limit;
    };
    // A limit of -1 means none, so a passed deadline has to give 0: a negative remainder such as
    // -5 could be taken for an endless wait.
    const Case cases[] = {
        {"never, without a limit of its own", never, -1, -1},
        {"never, with a limit of its own", never, 500, 500},
        {"passed, without a limit of its own", passed, -1, 0},
        {"passed, with a limit of its own", passed, 500, 0},
        {"an hour away, with a shorter limit of its own", far, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.deadline.limitOf(c.ownLimitMs), c.limit);
    }
    EXPECT_EQ(never.millisecondsLeft(), INT_MAX);
    EXPECT_FALSE(never.passed());
    EXPECT_EQ(passed.millisecondsLeft(), 0);
    EXPECT_TRUE(passed.passed());
    // What is left of an hour is at most an hour, and more than the limit of one reply.
    EXPECT_LE(far.limitOf(-1), 3600000);
    // The lower bound leaves 59 minutes of slack for a slow machine.
    EXPECT_GT(far.limitOf(-1), 60000);
    EXPECT_FALSE(far.passed());
}

TEST(Deadline, TheEarlierOfTwoIsTheOneThatBinds) {
    const Deadline soon = Deadline::in(milliseconds(-1));
    const Deadline late = Deadline::in(hours(1));
    EXPECT_EQ(soon.earlier(late).at(), soon.at());
    EXPECT_EQ(late.earlier(soon).at(), soon.at());
    // A default Deadline sits at the clock's largest time point, so any real one is earlier.
    EXPECT_EQ(Deadline().earlier(late).at(), late.at());
    EXPECT_EQ(Deadline().earlier(Deadline()).at(), Deadline::Clock::time_point::max());
}
