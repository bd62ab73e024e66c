// The real time source on Windows: the performance counter, and high-resolution waitable timers
// (or a 1 ms system timer and a short spin where they are missing) for sub-millisecond sleeps.
#include <windows.h>

#include <timeapi.h>

#include "time_source.h"

namespace {

// Since Windows 10 1803; older systems (and some emulations) refuse the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

// What is left of a deadline after a timer's wait is spun out: a high-resolution timer wakes
// within about 0.1 ms, an ordinary one within the system timer's period (1 ms once raised).
constexpr int64_t HIGH_RESOLUTION_SPIN_US = 100;
constexpr int64_t COARSE_SPIN_US = 1500;

int64_t counter_frequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);  // never fails since Windows XP
    return frequency.QuadPart;
}

// One waitable timer per thread (a timer is waited on by the thread that set it).
class thread_timer {
public:
    thread_timer() {
        handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS);
        high_resolution_ = handle_ != nullptr;
        if (handle_ == nullptr)
            handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~thread_timer() {
        if (handle_ != nullptr)
            CloseHandle(handle_);
    }
    thread_timer(const thread_timer&) = delete;
    thread_timer& operator=(const thread_timer&) = delete;

    int64_t spin_us() const { return high_resolution_ ? HIGH_RESOLUTION_SPIN_US : COARSE_SPIN_US; }

    // Waits about `us` microseconds; false when there is no timer.
    bool wait_us(int64_t us) {
        if (handle_ == nullptr)
            return false;
        LARGE_INTEGER due{};
        due.QuadPart = -us * 10;  // relative, in 100 ns units
        if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE))
            return false;
        WaitForSingleObject(handle_, INFINITE);
        return true;
    }

private:
    HANDLE handle_ = nullptr;
    bool high_resolution_ = false;
};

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

void ecat_real_time::sleep_until_us(int64_t deadline_us) {
    thread_local thread_timer timer;
    const int64_t left_us = deadline_us - now_us();
    if (left_us <= 0)
        return;
    if (left_us > timer.spin_us() && !timer.wait_us(left_us - timer.spin_us()))
        Sleep(static_cast<DWORD>((left_us - timer.spin_us()) / 1000));
    // The rest spun out on the counter: timers wake no more precisely than that.
    while (now_us() < deadline_us) {
        YieldProcessor();
    }
}

bool ecat_set_timer_slack_ns(unsigned long slack_ns) {
    (void)slack_ns;
    // Windows has no timer slack; its nearest equivalent is the system timer's period, raised to
    // 1 ms once for the whole process (it is given back when the process ends).
    static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    return raised;
}
