// Splitting short waits between a timer and polls: the split itself, the precision taken from
// the timer's probes, and the exchange's reply wait on a clock whose timer wakes late.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ecat_exchange.h"
#include "ecat_wait_split.h"
#include "fake_capture.h"
#include "time_source.h"

namespace {

struct split_case {
    int64_t left_us;
    int64_t precision_us;
    int64_t sleep_us;
    int64_t poll_us;
};

class WaitSplit : public ::testing::TestWithParam<split_case> {};

TEST_P(WaitSplit, SleepsOnlyWhatLiesBeyondThePrecision) {
    const split_case c = GetParam();
    const ecat_wait_split split = ecat_split_wait(c.left_us, c.precision_us);
    EXPECT_EQ(split.sleep_us, c.sleep_us);
    EXPECT_EQ(split.poll_us, c.poll_us);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitSplit,
    ::testing::Values(
        // A precise timer (POSIX's 0) sleeps the whole wait, as it always did.
        split_case{440, 0, 440, 0}, split_case{1, 0, 1, 0},
        // Shorter than the precision, or just as long: polled to the end.
        split_case{440, 1000, 0, 440}, split_case{1000, 1000, 0, 1000},
        // Longer: the timer sleeps all but the precision, the rest is polled.
        split_case{1001, 1000, 1, 1000}, split_case{2000, 1000, 1000, 1000},
        split_case{170000, 80, 169920, 80},
        // Nothing left to wait.
        split_case{0, 1000, 0, 0}, split_case{-50, 0, 0, 0},
        // A precision below 0 cannot come from a measurement; taken as 0.
        split_case{300, -20, 300, 0}));

struct precision_case {
    std::vector<int64_t> late_us;
    int64_t precision_us;
};

class TimerPrecision : public ::testing::TestWithParam<precision_case> {};

TEST_P(TimerPrecision, IsTheSecondLatestWakeUp) {
    const precision_case& c = GetParam();
    EXPECT_EQ(ecat_timer_precision_from(c.late_us), c.precision_us);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerPrecision,
    ::testing::Values(
        // A millisecond system tick: 200 µs waits end 0.8-1.1 ms late, in any order.
        precision_case{{900, 1080, 820, 1010, 950, 1060, 880}, 1060},
        // One probe held back by a busy machine does not set the precision on its own...
        precision_case{{40, 35, 52, 30000, 41, 38, 45}, 52},
        // ...two of them do: the machine is that busy.
        precision_case{{40, 30000, 52, 30000, 41, 38, 45}, 30000},
        // Early wake-ups count as none; one probe is its own figure; none is 0.
        precision_case{{-5, -3, -8}, 0}, precision_case{{70}, 70}, precision_case{{}, 0}));

struct choice_case {
    std::vector<int64_t> precisions_us;
    int most_precise;
};

class MostPrecise : public ::testing::TestWithParam<choice_case> {};

TEST_P(MostPrecise, IsTheAvailableWayWithTheSmallestPrecision) {
    const choice_case& c = GetParam();
    EXPECT_EQ(ecat_most_precise(c.precisions_us), c.most_precise);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MostPrecise,
    ::testing::Values(
        // A timer woken by a millisecond tick against a sleep that wakes within 60 µs, and the
        // other way round.
        choice_case{{1060, 60}, 1}, choice_case{{45, 980}, 0},
        // A way that is not available (negative) is never taken, however small.
        choice_case{{-1, 900}, 1}, choice_case{{700, -1}, 0},
        // Equals: the first; none available: -1.
        choice_case{{80, 80}, 0}, choice_case{{-1, -1}, -1}, choice_case{{}, -1}));

// A clock whose timed waits wake `precision_us` late: it counts the polls that yield, and every
// reading moves it on by a microsecond.
class coarse_clock final : public ecat_time_source {
public:
    explicit coarse_clock(int64_t precision_us) : precision_us_(precision_us) {}
    int64_t now_us() override { return now_++; }
    void sleep_ms(uint32_t ms) override { now_ += int64_t{ms} * 1000 + precision_us_; }
    int64_t timer_precision_us() override { return precision_us_; }
    void yield() override {
        ++yields;
        now_ += 5;
    }
    void advance_us(int64_t us) { now_ += us; }
    int64_t peek_us() const { return now_; }

    int yields = 0;

private:
    int64_t now_ = 1000000;
    int64_t precision_us_;
};

// A device that waits on an event whose time-out is the clock's timer: it wakes at the packet's
// arrival, or half the timer's precision after its time-out. Replies arrive at `reply_at_us`.
class timed_device final : public capture_device {
public:
    timed_device(coarse_clock& clock, bool can_wait) : clock_(clock), can_wait_(can_wait) {}

    int send(const uint8_t* frame, int length) override {
        last_sent_.assign(frame, frame + length);
        return 0;
    }
    capture_receive_result receive(capture_packet& packet) override {
        if (reply_at_us < 0 || clock_.peek_us() < reply_at_us || delivered_)
            return capture_receive_result::nothing;
        reply_ = last_sent_;
        reply_[6] |= 0x02;
        ecat_put_u16(reply_.data(), reply_.size(), reply_.size() - 2, 1);
        delivered_ = true;
        packet.data = reply_.data();
        packet.captured_length = packet.wire_length = static_cast<uint32_t>(reply_.size());
        return capture_receive_result::packet;
    }
    bool wait_for_packet(int64_t timeout_us) override {
        if (!can_wait_)
            return false;
        waits_us.push_back(timeout_us);
        const int64_t timer_end = clock_.peek_us() + timeout_us + clock_.timer_precision_us() / 2;
        const bool reply_first = reply_at_us >= 0 && reply_at_us < timer_end;
        clock_.advance_us(std::max<int64_t>(0, (reply_first ? reply_at_us : timer_end) -
                                                   clock_.peek_us()));
        return true;
    }

    int64_t reply_at_us = -1;  // never
    std::vector<int64_t> waits_us;

private:
    coarse_clock& clock_;
    bool can_wait_;
    std::vector<uint8_t> last_sent_;
    std::vector<uint8_t> reply_;
    bool delivered_ = false;
};

constexpr int64_t PRECISION_US = 1000;
constexpr uint32_t TIMEOUT_US = 2000;

TEST(ExchangeReplyWait, AMissingReplyEndsNearItsDeadlineThoughTheTimerWakesLate) {
    for (const bool can_wait : {true, false}) {
        SCOPED_TRACE(can_wait ? "device with an event" : "device that cannot wait");
        coarse_clock clock(PRECISION_US);
        timed_device device(clock, can_wait);
        ecat_exchange exchange(device, clock);
        exchange.add(ECAT_CMD_BRD, 0, 0x0000, 2);
        const int64_t start_us = clock.peek_us();
        EXPECT_EQ(exchange.transact(TIMEOUT_US), 0);
        // Unsplit, the device's event would wait the whole 2 ms and wake half a millisecond late.
        EXPECT_LT(clock.peek_us() - start_us, TIMEOUT_US + 100);
        EXPECT_GE(clock.peek_us() - start_us, TIMEOUT_US);
        for (const int64_t wait_us : device.waits_us)
            EXPECT_LE(wait_us, TIMEOUT_US - PRECISION_US);
        // What the timer left (all of it without an event) was polled, yielding.
        EXPECT_GT(clock.yields, can_wait ? 0 : 100);
        EXPECT_EQ(device.waits_us.empty(), !can_wait);
    }
}

TEST(ExchangeReplyWait, AReplyIsTakenAsItArrivesWhetherWaitedForOrPolled) {
    for (const bool can_wait : {true, false}) {
        for (const int64_t after_us : {300, 1500}) {
            SCOPED_TRACE(std::string(can_wait ? "event" : "polls") + ", reply after " +
                         std::to_string(after_us) + " µs");
            coarse_clock clock(PRECISION_US);
            timed_device device(clock, can_wait);
            ecat_exchange exchange(device, clock);
            const int id = exchange.add(ECAT_CMD_BRD, 0, 0x0000, 2);
            device.reply_at_us = clock.peek_us() + after_us;
            const int64_t start_us = clock.peek_us();
            EXPECT_EQ(exchange.transact(TIMEOUT_US), 1);
            EXPECT_TRUE(exchange.replied(id));
            // Taken within a poll's step of its arrival, not at a timer's tick.
            EXPECT_LT(clock.peek_us() - start_us, after_us + 20);
        }
    }
}

TEST(ExchangeReplyWait, APreciseClockLetsTheDeviceWaitTheWholeTime) {
    coarse_clock clock(0);
    timed_device device(clock, true);
    ecat_exchange exchange(device, clock);
    exchange.add(ECAT_CMD_BRD, 0, 0x0000, 2);
    EXPECT_EQ(exchange.transact(TIMEOUT_US), 0);
    ASSERT_FALSE(device.waits_us.empty());
    EXPECT_GE(device.waits_us.front(), TIMEOUT_US - 10);
    EXPECT_EQ(clock.yields, 0);
}

}  // namespace
