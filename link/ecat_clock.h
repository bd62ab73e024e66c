// Microsecond clock of the EtherCAT link: time stamps, deadlines, delays and differences.
#pragma once

#include <cstdint>

// A time stamp counted from the clock's origin; also used as a deadline (the instant it expires).
struct ecat_stamp {
    int32_t seconds = 0;
    int32_t microseconds = 0;  // 0 to 999999
};

// The current time of the clock's time source (see time_source.h).
ecat_stamp ecat_clock_now();

// deadline := now + timeout_us, with the microseconds carried into the seconds.
void ecat_deadline_set(ecat_stamp& deadline, uint32_t timeout_us);

// True once the current time has reached the deadline (the exact instant counts as reached).
bool ecat_deadline_passed(const ecat_stamp& deadline);

// Returns once delay_us have passed since the call: whole milliseconds are slept, the rest spun.
void ecat_delay_us(uint32_t delay_us);

// difference := end - start, borrowing a second when the microseconds would go negative.
void ecat_stamp_diff(const ecat_stamp& start, const ecat_stamp& end, ecat_stamp& difference);

// A stamp made from a count of microseconds, and back (helpers for tests and the stage timings).
ecat_stamp ecat_stamp_from_us(int64_t total_us);
int64_t ecat_stamp_to_us(const ecat_stamp& stamp);
