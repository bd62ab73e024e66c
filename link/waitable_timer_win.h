// A waitable timer for sub-millisecond waits on Windows: high-resolution where the system has it,
// an ordinary one (woken by the system tick) elsewhere.
#pragma once

#include <windows.h>

#include <cstdint>

class waitable_timer {
public:
    waitable_timer();
    ~waitable_timer();
    waitable_timer(const waitable_timer&) = delete;
    waitable_timer& operator=(const waitable_timer&) = delete;

    // Waits about `us` microseconds; false when there is no timer.
    bool wait_us(int64_t us);
    // Waits for `event` or about `us` microseconds, whichever comes first; false when there is
    // no timer (nothing was waited).
    bool wait_event_us(HANDLE event, int64_t us);
    bool high_resolution() const { return high_resolution_; }

private:
    bool arm(int64_t us);

    HANDLE handle_ = nullptr;
    bool high_resolution_ = false;
};
