// The time-source seam under the link's clock: the real monotonic clock or a virtual one for tests.
#pragma once

#include <atomic>
#include <cstdint>

class ecat_time_source {
public:
    virtual ~ecat_time_source() = default;
    // Monotonic microseconds since the source's origin.
    virtual int64_t now_us() = 0;
    // A coarse sleep of whole milliseconds.
    virtual void sleep_ms(uint32_t ms) = 0;
    // Sleeps until the source reads `deadline_us` or later (returns at once when it already
    // does). Sleeping to an absolute deadline keeps a series of short sleeps from drifting.
    virtual void sleep_until_us(int64_t deadline_us);
    // How late a short timed wait of this source wakes, in microseconds: waits shorter than that
    // are better spent polling (see ecat_split_wait). 0 where sleeps end close to their deadline.
    virtual int64_t timer_precision_us() { return 0; }
    // Gives the processor away for a moment between two polls of a short wait; nothing where a
    // poll may simply spin.
    virtual void yield() {}
};

// The machine's monotonic clock: CLOCK_MONOTONIC and nanosleep on POSIX, the performance
// counter and waitable timers on Windows (time_source_posix.cpp, time_source_win.cpp).
class ecat_real_time final : public ecat_time_source {
public:
    int64_t now_us() override;
    void sleep_ms(uint32_t ms) override;
    // Sleeps to an absolute deadline, below a millisecond where asked (POSIX: clock_nanosleep
    // with TIMER_ABSTIME; Windows: a waitable timer for what lies beyond the timer's precision,
    // then polls that yield the processor).
    void sleep_until_us(int64_t deadline_us) override;
    // POSIX: 0 (a sleep with a timer slack of a nanosecond wakes within tens of microseconds,
    // which the callers' own early wake-up covers). Windows: measured once, when a link starts on
    // the source (else at its first short wait), as how late a 200 µs wait wakes on each of the
    // system's sleeps (a waitable timer, ntdll's delay); the most precise one sleeps from then on.
    int64_t timer_precision_us() override;
    // POSIX: nothing (polls spin, as they always have). Windows: SwitchToThread.
    void yield() override;

private:
    std::atomic<int64_t> timer_precision_us_{-1};  // -1 until measured (Windows only)
    std::atomic<int> sleeper_{0};  // Windows: which of its sleeps is the most precise
};

// Deterministic time: every reading advances it by `step_us`, every sleep by the sleep's length.
// Nothing real ever waits, so simulated jobs run far faster than real time and repeat exactly.
class ecat_virtual_time final : public ecat_time_source {
public:
    explicit ecat_virtual_time(int64_t start_us = 0, int64_t step_us = 1)
        : now_(start_us), step_us_(step_us) {}
    int64_t now_us() override {
        const int64_t t = now_;
        now_ += step_us_;
        return t;
    }
    void sleep_ms(uint32_t ms) override { now_ += int64_t{ms} * 1000; }
    void sleep_until_us(int64_t deadline_us) override {
        if (deadline_us > now_) now_ = deadline_us;
    }
    // Reads the time without advancing it (for observers such as the simulated segment's checks).
    int64_t peek_us() const { return now_; }
    void set_us(int64_t t) { now_ = t; }
    void advance_us(int64_t us) { now_ += us; }

private:
    int64_t now_;
    int64_t step_us_;
};

// Sets the calling thread's timer slack to `slack_ns` (Linux's default of 50 µs would delay every
// short sleep by that much). false when the kernel refuses. On Windows it raises the system
// timer's resolution to 1 ms for the process instead (the nearest equivalent).
bool ecat_set_timer_slack_ns(unsigned long slack_ns);

// The time without disturbing a virtual source (reading one would advance it); observers such as
// the simulated segment use it.
int64_t ecat_time_peek_us(ecat_time_source& source);

// The source the clock reads; the real one unless a test or the simulator installed another.
ecat_time_source& ecat_clock_source();

// Installs a source (nullptr restores the real one). The caller keeps ownership.
void ecat_clock_set_source(ecat_time_source* source);

// Installs `source` for the lifetime of the guard, restoring the previous source afterwards.
class ecat_clock_source_guard {
public:
    explicit ecat_clock_source_guard(ecat_time_source& source);
    ~ecat_clock_source_guard();
    ecat_clock_source_guard(const ecat_clock_source_guard&) = delete;
    ecat_clock_source_guard& operator=(const ecat_clock_source_guard&) = delete;

private:
    ecat_time_source* previous_;
};
