// The real time source on Windows: the performance counter, and sleeps split between a waitable
// timer and polls that yield the processor by the timer's measured precision.
#include <windows.h>

#include <timeapi.h>

#include <array>

#include "ecat_wait_split.h"
#include "time_source.h"
#include "waitable_timer_win.h"

namespace {

// The precision assumed where no waitable timer can be made (Sleep then sleeps whole
// milliseconds of a 1 ms system tick, rounded down, so it wakes within about two).
constexpr int64_t NO_TIMER_PRECISION_US = 2000;

int64_t counter_frequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);  // never fails since Windows XP
    return frequency.QuadPart;
}

// One waitable timer per thread (a timer is waited on by the thread that set it).
waitable_timer& thread_timer() {
    thread_local waitable_timer timer;
    return timer;
}

// How late a 200 µs wait on the timer wakes: a high-resolution timer's tens of microseconds, an
// ordinary timer's (or an emulation's) system tick.
int64_t measure_timer_precision(ecat_real_time& time) {
    // The system tick is raised to 1 ms first, as it is for every engine run.
    ecat_set_timer_slack_ns(1);
    std::array<int64_t, ECAT_PRECISION_SAMPLES> late_us{};
    for (int64_t& late : late_us) {
        const int64_t start_us = time.now_us();
        if (!thread_timer().wait_us(ECAT_PRECISION_PROBE_US))
            return NO_TIMER_PRECISION_US;
        late = time.now_us() - start_us - ECAT_PRECISION_PROBE_US;
    }
    return ecat_timer_precision_from(late_us);
}

}  // namespace

int64_t ecat_real_time::now_us() {
    static const int64_t frequency = counter_frequency();
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    // Split so that the product cannot overflow however long the machine has run.
    const int64_t whole_seconds = count.QuadPart / frequency;
    const int64_t rest = count.QuadPart % frequency;
    return whole_seconds * 1000000 + rest * 1000000 / frequency;
}

void ecat_real_time::sleep_ms(uint32_t ms) {
    Sleep(ms);  // not alertable: nothing ends it early
}

int64_t ecat_real_time::timer_precision_us() {
    int64_t precision = timer_precision_us_.load(std::memory_order_relaxed);
    if (precision < 0) {
        // Two threads measuring at once both get a fair figure; the last one stays.
        precision = measure_timer_precision(*this);
        timer_precision_us_.store(precision, std::memory_order_relaxed);
    }
    return precision;
}

void ecat_real_time::yield() {
    SwitchToThread();
}

void ecat_real_time::sleep_until_us(int64_t deadline_us) {
    const ecat_wait_split split = ecat_split_wait(deadline_us - now_us(), timer_precision_us());
    if (split.sleep_us > 0 && !thread_timer().wait_us(split.sleep_us))
        Sleep(static_cast<DWORD>(split.sleep_us / 1000));
    // The rest in polls that give the processor to whoever needs it meanwhile: a timer would
    // wake no sooner than its precision.
    while (now_us() < deadline_us) {
        yield();
    }
}

bool ecat_set_timer_slack_ns(unsigned long slack_ns) {
    (void)slack_ns;
    // Windows has no timer slack; its nearest equivalent is the system timer's period, raised to
    // 1 ms once for the whole process (it is given back when the process ends).
    static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    return raised;
}
