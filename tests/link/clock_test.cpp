// Clock arithmetic: deadline carry, the equal instant, borrow in differences, sleep vs. spin.
#include <gtest/gtest.h>

#include "ecat_clock.h"
#include "time_source.h"

namespace {

// Virtual time that also records the sleeps asked of it.
class recording_time final : public ecat_time_source {
public:
    // Virtual clock time in microseconds. Each reading moves it on by one, so a spin loop that
    // polls the clock always makes progress.
    int64_t now = 0;
    std::vector<uint32_t> sleeps;
    // Returns the current value, then advances it by 1 µs. This is why the delay tests accept a
    // few microseconds beyond the target: the loop's own reads move the clock.
    int64_t now_us() override { return now++; }
    // Records the requested milliseconds and advances time by that many thousand microseconds, so
    // a sleep of 2 moves now by 2000.
    void sleep_ms(uint32_t ms) override {
        sleeps.push_back(ms);
        now += int64_t{ms} * 1000;
    }
};

struct deadline_case {
    int64_t start_us;
    uint32_t timeout_us;
    int32_t seconds;
    int32_t microseconds;
};

// Each case adds timeout_us to start_us and splits the sum. For example, 600000 + 1500000 =
// 2100000 gives 2 s and 100000 µs. The last case, 0 + 4294967295, must give 4294 s and 967295 µs
// without the addition wrapping.
TEST(Clock, DeadlineCarriesMicrosecondsIntoSeconds) {
    const deadline_case cases[] = {
        {600000, 1500000, 2, 100000},        // 0.6 s into a second + 1.5 s
        {5999999, 1, 6, 0},                  // exactly onto the next second
        {5000000, 0, 5, 0},                  // timeout 0: the current time
        {7123456, 2000, 7, 125456},
        {999999, 999999, 1, 999998},
        {0, 4294967295u, 4294, 967295},      // the largest timeout
    };
    for (const auto& c : cases) {
        // Each pass builds its own virtual time and guard, so every case starts from its own
        // start_us.
        ecat_virtual_time time(c.start_us, 0);
        ecat_clock_source_guard guard(time);
        ecat_stamp deadline;
        ecat_deadline_set(deadline, c.timeout_us);
        EXPECT_EQ(deadline.seconds, c.seconds) << c.start_us << " + " << c.timeout_us;
        EXPECT_EQ(deadline.microseconds, c.microseconds) << c.start_us << " + " << c.timeout_us;
    }
}

// Passed means the clock has reached the deadline. 3000499 is one microsecond short of 3 s + 500
// µs, and 3000500 is exactly on it.
TEST(Clock, DeadlineIsPassedAtItsExactInstantAndNotBefore) {
    ecat_virtual_time time(3000000, 0);
    ecat_clock_source_guard guard(time);
    const ecat_stamp deadline{3, 500};
    time.set_us(3000499);
    EXPECT_FALSE(ecat_deadline_passed(deadline));
    time.set_us(3000500);
    EXPECT_TRUE(ecat_deadline_passed(deadline));
    time.set_us(2999999);  // an earlier second with larger microseconds is still before
    // 2999999 µs is 2 s 999999 µs. Seconds decide before microseconds, so it is still before 3 s 0
    // µs.
    EXPECT_FALSE(ecat_deadline_passed(ecat_stamp{3, 0}));
}

// A zero timeout sets the deadline to the present reading. Since the equal instant counts as
// passed, the first test already succeeds.
TEST(Clock, ZeroTimeoutHasPassedAtFirstTest) {
    ecat_virtual_time time(42, 1);
    ecat_clock_source_guard guard(time);
    ecat_stamp deadline;
    ecat_deadline_set(deadline, 0);
    EXPECT_TRUE(ecat_deadline_passed(deadline));
}

// end minus start, borrowing a second when microseconds go negative. For example, 7 − 5 = 2 s and
// 100000 − 900000 < 0 give 1 s 200000 µs. A negative second count is left as computed.
TEST(Clock, StampDiffBorrowsAndDoesNotNormaliseNegativeResults) {
    struct diff_case {
        ecat_stamp start, end;
        int32_t seconds, microseconds;
    };
    const diff_case cases[] = {
        {{5, 900000}, {7, 100000}, 1, 200000},
        {{1, 0}, {2, 500}, 1, 500},
        {{0, 0}, {0, 5}, 0, 5},
        {{4, 10}, {4, 10}, 0, 0},
        {{9, 0}, {7, 0}, -2, 0},  // end before start
    };
    for (const auto& c : cases) {
        ecat_stamp d;
        ecat_stamp_diff(c.start, c.end, d);
        EXPECT_EQ(d.seconds, c.seconds);
        EXPECT_EQ(d.microseconds, c.microseconds);
    }
}

// 999 µs is under one millisecond, so nothing is slept. The clock is polled until at least 1000 +
// 999.
TEST(Clock, DelayBelowOneMillisecondOnlySpins) {
    recording_time time;
    time.now = 1000;
    ecat_clock_source_guard guard(time);
    ecat_delay_us(999);
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_GE(time.now, 1000 + 999);
    EXPECT_LE(time.now, 1000 + 999 + 2);
}

// The whole milliseconds are slept once, then the rest is spun. For example, 2500 µs sleeps 2 ms
// (2000 µs) and spins the remaining 500.
TEST(Clock, DelayOfWholeMillisecondsSleepsThemThenSpinsToTheFullDelay) {
    const struct {
        uint32_t delay_us;
        uint32_t slept_ms;
    } cases[] = {{1000, 1}, {2500, 2}, {20000, 20}};
    for (const auto& c : cases) {
        recording_time time;
        time.now = 77;
        ecat_clock_source_guard guard(time);
        ecat_delay_us(c.delay_us);
        ASSERT_EQ(time.sleeps.size(), 1u);
        EXPECT_EQ(time.sleeps[0], c.slept_ms);
        EXPECT_GE(time.now, 77 + int64_t{c.delay_us});  // the whole delay has passed
        EXPECT_LE(time.now, 77 + int64_t{c.delay_us} + 3);
    }
}

// 12345678 µs splits into 12 whole seconds and 345678 µs.
TEST(Clock, NowSplitsMicrosecondsIntoSecondsAndFraction) {
    ecat_virtual_time time(12345678, 0);
    ecat_clock_source_guard guard(time);
    const ecat_stamp now = ecat_clock_now();
    EXPECT_EQ(now.seconds, 12);
    EXPECT_EQ(now.microseconds, 345678);
}

}  // namespace
