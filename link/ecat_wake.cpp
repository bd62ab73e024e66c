// Sleep to shortly before a deadline, then spin to it.
#include "ecat_wake.h"

void ecat_wait_until_us(ecat_time_source& time, int64_t deadline_us, uint32_t wake_early_us) {
    const int64_t wake_us = deadline_us - wake_early_us;
    if (time.now_us() < wake_us)
        time.sleep_until_us(wake_us);
    // The spin ends at its first reading when the sleep overran the deadline.
    while (time.now_us() < deadline_us) {
    }
}
