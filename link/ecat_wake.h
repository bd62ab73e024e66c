// Waiting for a moment a few microseconds away: sleep to shortly before it, then spin, so that
// the thread's wake-up time (tens of microseconds, more on a loaded machine) is not added to it.
#pragma once

#include <cstdint>

#include "time_source.h"

// How long before a deadline a wait stops sleeping and spins. A wake-up from a sleep with a
// timer slack of a microsecond comes about 10-20 µs late on a loaded two-core machine (its 99th
// percentile: about 60 µs): 30 µs meets most deadlines exactly and spins about 15 µs per wait.
inline constexpr uint32_t ECAT_WAKE_EARLY_US = 30;

// Returns when `time` reads `deadline_us` or later: sleeps until `wake_early_us` before it (when
// that is still ahead), then spins on the time source.
void ecat_wait_until_us(ecat_time_source& time, int64_t deadline_us,
                        uint32_t wake_early_us = ECAT_WAKE_EARLY_US);
