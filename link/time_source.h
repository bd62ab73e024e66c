// The time-source seam under the link's clock: the real monotonic clock or a virtual one for tests.
#pragma once

#include <cstdint>

class ecat_time_source {
public:
    virtual ~ecat_time_source() = default;
    // Monotonic microseconds since the source's origin.
    virtual int64_t now_us() = 0;
    // A coarse sleep of whole milliseconds.
    virtual void sleep_ms(uint32_t ms) = 0;
};

// CLOCK_MONOTONIC and nanosleep.
class ecat_real_time final : public ecat_time_source {
public:
    int64_t now_us() override;
    void sleep_ms(uint32_t ms) override;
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
    // Reads the time without advancing it (for observers such as the simulated segment's checks).
    int64_t peek_us() const { return now_; }
    void set_us(int64_t t) { now_ = t; }
    void advance_us(int64_t us) { now_ += us; }

private:
    int64_t now_;
    int64_t step_us_;
};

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
