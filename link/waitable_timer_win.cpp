// A waitable timer for sub-millisecond waits on Windows.
#include "waitable_timer_win.h"

namespace {
// Since Windows 10 1803; older systems (and some emulations) refuse the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif
}  // namespace

waitable_timer::waitable_timer() {
    handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS);
    high_resolution_ = handle_ != nullptr;
    if (handle_ == nullptr)
        handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

waitable_timer::~waitable_timer() {
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

bool waitable_timer::arm(int64_t us) {
    if (handle_ == nullptr)
        return false;
    LARGE_INTEGER due{};
    due.QuadPart = -us * 10;  // relative, in 100 ns units
    return SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) != 0;
}

bool waitable_timer::wait_us(int64_t us) {
    if (!arm(us))
        return false;
    WaitForSingleObject(handle_, INFINITE);
    return true;
}

bool waitable_timer::wait_event_us(HANDLE event, int64_t us) {
    if (!arm(us))
        return false;
    const HANDLE handles[2] = {event, handle_};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
        CancelWaitableTimer(handle_);  // the event came first: the timer must not fire later
    return true;
}
