// Splitting a short wait between a timer and polls: a timer wakes up to its precision late, so
// only the part of a wait that lies beyond that precision is slept.
#pragma once

#include <cstdint>
#include <span>

struct ecat_wait_split {
    int64_t sleep_us = 0;  // slept on the timer (or on a device's event with a timer beside it)
    int64_t poll_us = 0;   // the rest, up to the deadline, spent in short polls
};

// The wait of `left_us` microseconds on a platform whose timer wakes up to `precision_us` late:
// everything is polled when the wait is not longer than the precision; otherwise the timer
// sleeps all but the precision, so that even a late wake-up comes before the deadline. A
// precision of 0 (or less) sleeps the whole wait. Nothing is left to wait when `left_us` <= 0.
ecat_wait_split ecat_split_wait(int64_t left_us, int64_t precision_us);

// How many short timed waits measure the timer's precision, and how long each asks to wait:
// 200 µs lies below a millisecond system tick and above a high-resolution timer's few tens of
// microseconds, so it shows which of the two the platform has.
inline constexpr int ECAT_PRECISION_SAMPLES = 7;
inline constexpr int64_t ECAT_PRECISION_PROBE_US = 200;

// The precision from how late each probe woke (microseconds past what it asked, early wake-ups
// counting as 0): the second-largest lateness, so that one probe the scheduler held back (a busy
// machine) does not make every later wait poll; 0 without samples.
int64_t ecat_timer_precision_from(std::span<const int64_t> late_us);

// Of a platform's ways to sleep, each with its measured precision in microseconds (negative where
// that way is not available), the index of the most precise one, the first of equals; -1 where
// none is available.
int ecat_most_precise(std::span<const int64_t> precisions_us);
