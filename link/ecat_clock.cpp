// Microsecond clock: stamps from the time source, deadlines, delays and stamp differences.
#include "ecat_clock.h"

#include "time_source.h"

namespace {
constexpr int32_t MICROSECONDS_PER_SECOND = 1000000;

// The deadline arithmetic shared by ecat_deadline_set and ecat_delay_us.
ecat_stamp stamp_after(const ecat_stamp& now, uint32_t timeout_us) {
    ecat_stamp deadline;
    deadline.seconds = now.seconds + static_cast<int32_t>(timeout_us / MICROSECONDS_PER_SECOND);
    deadline.microseconds = now.microseconds + static_cast<int32_t>(timeout_us % MICROSECONDS_PER_SECOND);
    if (deadline.microseconds >= MICROSECONDS_PER_SECOND) {
        deadline.seconds += 1;
        deadline.microseconds -= MICROSECONDS_PER_SECOND;
    }
    return deadline;
}

// Compares seconds first, then microseconds; equal stamps count as reached.
bool reached(const ecat_stamp& now, const ecat_stamp& deadline) {
    if (now.seconds < deadline.seconds) return false;
    if (now.seconds == deadline.seconds && now.microseconds < deadline.microseconds) return false;
    return true;
}
}  // namespace

// Division truncates toward zero, so 2500000 gives 2 s 500000 us and -1500000 gives -1 s -500000
// us.
ecat_stamp ecat_stamp_from_us(int64_t total_us) {
    ecat_stamp stamp;
    const int64_t seconds = total_us / MICROSECONDS_PER_SECOND;
    stamp.seconds = static_cast<int32_t>(seconds);
    stamp.microseconds = static_cast<int32_t>(total_us - seconds * MICROSECONDS_PER_SECOND);
    return stamp;
}

int64_t ecat_stamp_to_us(const ecat_stamp& stamp) {
    return static_cast<int64_t>(stamp.seconds) * MICROSECONDS_PER_SECOND + stamp.microseconds;
}

ecat_stamp ecat_clock_now() { return ecat_stamp_from_us(ecat_clock_source().now_us()); }

void ecat_deadline_set(ecat_stamp& deadline, uint32_t timeout_us) {
    deadline = stamp_after(ecat_clock_now(), timeout_us);
}

bool ecat_deadline_passed(const ecat_stamp& deadline) { return reached(ecat_clock_now(), deadline); }

void ecat_delay_us(uint32_t delay_us) {
    // The end is fixed before sleeping, so the time spent sleeping counts toward the delay.
    const ecat_stamp end = stamp_after(ecat_clock_now(), delay_us);
    // Only whole milliseconds are slept: 2500 us sleeps 2 ms and spins the rest, while delays
    // under 1000 us only spin.
    if (delay_us >= 1000) ecat_clock_source().sleep_ms(delay_us / 1000);
    // Spin out the rest; after an overlong sleep the first reading ends it.
    while (!ecat_deadline_passed(end)) {
    }
}

void ecat_stamp_diff(const ecat_stamp& start, const ecat_stamp& end, ecat_stamp& difference) {
    difference.seconds = end.seconds - start.seconds;
    // A borrow is needed when end's microseconds are smaller. Start 3 s 900000 us to end 5 s
    // 100000 us gives 1 s and 100000 - 900000 + 1000000 = 200000 us.
    if (static_cast<uint32_t>(end.microseconds) < static_cast<uint32_t>(start.microseconds)) {
        difference.seconds -= 1;
        difference.microseconds = end.microseconds - start.microseconds + MICROSECONDS_PER_SECOND;
    } else {
        difference.microseconds = end.microseconds - start.microseconds;
    }
}
