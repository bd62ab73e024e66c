// The benchmark's floors from the segment's timing model.
#include "bench_floors.h"

double bench_read_floor_ms(const sim_timing& timing, uint32_t bytes, int read_bytes,
                           double round_trip_us) {
    // Any read_bytes other than 8 takes the 4-byte busy time.
    const uint32_t busy_us = read_bytes == 8 ? timing.read8_us : timing.read4_us;
    // Integer division drops a trailing part smaller than one command; 2048 bytes in 8-byte
    // commands gives 256 commands.
    const uint32_t commands = bytes / static_cast<uint32_t>(read_bytes);
    return (commands * static_cast<double>(busy_us) + round_trip_us) / 1000.0;
}

double bench_write_floor_ms(const sim_timing& timing, uint32_t words, uint32_t twr_us) {
    // The early return keeps words - 1 from wrapping around in unsigned arithmetic.
    if (words == 0)
        return 0;
    return (words * static_cast<double>(timing.write_us) +
            (words - 1) * static_cast<double>(twr_us)) /
           1000.0;
}

double bench_differential_floor_ms(const sim_timing& timing, uint32_t image_bytes,
                                   uint32_t differing_words, uint32_t twr_us,
                                   double round_trip_us) {
    // Two whole reads in 8-byte commands: 2048 bytes gives 256 commands each, 512 busy times in
    // all.
    const double reads_us = 2.0 * (image_bytes / 8) * static_cast<double>(timing.read8_us);
    return reads_us / 1000.0 + bench_write_floor_ms(timing, differing_words, twr_us) +
           3 * round_trip_us / 1000.0;
}
