// The real time source on Windows: the performance counter, and sleeps split between the most
// precise of the system's sleeps and polls that yield the processor by that sleep's measured
// precision.
#include <windows.h>

#include <timeapi.h>

#include <array>

#include "ecat_wait_split.h"
#include "time_source.h"
#include "waitable_timer_win.h"

namespace {

// The precision assumed where no sleep below a millisecond can be had (Sleep then sleeps whole
// milliseconds of a 1 ms system tick, rounded down, so it wakes within about two).
constexpr int64_t NO_TIMER_PRECISION_US = 2000;

// The system's sleeps below a millisecond, in the order they are preferred among equals.
enum sleeper : int {
    // A waitable timer (high-resolution where the system has it): woken by the kernel's timer.
    SLEEPER_WAITABLE_TIMER = 0,
    // ntdll's NtDelayExecution with a relative time in 100 ns units: the delay beneath Sleep,
    // without Sleep's rounding to milliseconds. On Windows it wakes at the timer's tick; where
    // the system emulates it on a host's own sleep it can wake within tens of microseconds
    // while a waitable timer waits for a whole millisecond tick.
    SLEEPER_NT_DELAY = 1,
    SLEEPER_COUNT = 2,
};

using nt_delay_execution = LONG(NTAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);

nt_delay_execution load_nt_delay() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr)
        return nullptr;
    return reinterpret_cast<nt_delay_execution>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
}

// Resolved once: the function's address stays what it is while the process runs.
nt_delay_execution nt_delay() {
    static const nt_delay_execution function = load_nt_delay();
    return function;
}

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

// Sleeps about `us` microseconds on `way`; false when that sleep is not available (nothing was
// slept).
bool sleep_with(int way, int64_t us) {
    if (way == SLEEPER_WAITABLE_TIMER)
        return thread_timer().wait_us(us);
    if (way != SLEEPER_NT_DELAY)
        return false;
    const nt_delay_execution delay = nt_delay();
    if (delay == nullptr)
        return false;
    LARGE_INTEGER interval{};
    interval.QuadPart = -us * 10;  // relative, in 100 ns units; not alertable
    return delay(FALSE, &interval) >= 0;
}

// How late 200 µs waits on `way` wake (the second-latest of the probes); -1 where that sleep is
// not available.
int64_t probe_precision(ecat_real_time& time, int way) {
    std::array<int64_t, ECAT_PRECISION_SAMPLES> late_us{};
    for (int64_t& late : late_us) {
        const int64_t start_us = time.now_us();
        if (!sleep_with(way, ECAT_PRECISION_PROBE_US))
            return -1;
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
    int64_t precision = timer_precision_us_.load(std::memory_order_acquire);
    if (precision >= 0)
        return precision;
    // The system tick is raised to 1 ms first, as it is for every engine run.
    ecat_set_timer_slack_ns(1);
    std::array<int64_t, SLEEPER_COUNT> precisions{};
    for (int way = 0; way < SLEEPER_COUNT; ++way)
        precisions[static_cast<size_t>(way)] = probe_precision(*this, way);
    const int best = ecat_most_precise(precisions);
    precision = best < 0 ? NO_TIMER_PRECISION_US : precisions[static_cast<size_t>(best)];
    // Two threads measuring at once both get a fair figure; the last one stays.
    sleeper_.store(best, std::memory_order_relaxed);
    timer_precision_us_.store(precision, std::memory_order_release);
    return precision;
}

void ecat_real_time::yield() {
    SwitchToThread();
}

void ecat_real_time::sleep_until_us(int64_t deadline_us) {
    const int64_t precision = timer_precision_us();
    const ecat_wait_split split = ecat_split_wait(deadline_us - now_us(), precision);
    if (split.sleep_us > 0 && !sleep_with(sleeper_.load(std::memory_order_relaxed), split.sleep_us))
        Sleep(static_cast<DWORD>(split.sleep_us / 1000));
    // The rest in polls that give the processor to whoever needs it meanwhile: a sleep would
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
