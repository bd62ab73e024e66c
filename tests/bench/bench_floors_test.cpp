// The benchmark's floors from a timing model of round figures: what a transfer takes at the least.
#include "bench_floors.h"

#include <gtest/gtest.h>

namespace {

sim_timing round_timing() {
    sim_timing timing;
    timing.write_us = 250;
    timing.read8_us = 700;
    timing.read4_us = 400;
    return timing;
}

TEST(bench_floors, reads_are_their_commands_and_one_round_trip) {
    EXPECT_DOUBLE_EQ(bench_read_floor_ms(round_timing(), 2048, 8, 10), (256 * 700 + 10) / 1000.0);
    EXPECT_DOUBLE_EQ(bench_read_floor_ms(round_timing(), 2048, 4, 10), (512 * 400 + 10) / 1000.0);
}

TEST(bench_floors, writes_wait_the_write_cycle_between_words_only) {
    EXPECT_DOUBLE_EQ(bench_write_floor_ms(round_timing(), 0, 3000), 0);
    EXPECT_DOUBLE_EQ(bench_write_floor_ms(round_timing(), 1, 3000), 0.25);
    EXPECT_DOUBLE_EQ(bench_write_floor_ms(round_timing(), 1024, 3000),
                     (1024 * 250 + 1023 * 3000) / 1000.0);
}

// The differential program of a 2 KiB image differing in 11 words: two whole reads, 11 words
// written, three round trips. Not the time of writing every word (the full program's).
TEST(bench_floors, the_differential_program_reads_twice_and_writes_only_what_differs) {
    const double floor_ms = bench_differential_floor_ms(round_timing(), 2048, 11, 3000, 10);
    EXPECT_DOUBLE_EQ(floor_ms, (2 * 256 * 700 + 11 * 250 + 10 * 3000 + 3 * 10) / 1000.0);
    EXPECT_LT(floor_ms, bench_write_floor_ms(round_timing(), 1024, 3000) / 5);
    EXPECT_DOUBLE_EQ(bench_differential_floor_ms(round_timing(), 2048, 0, 3000, 10),
                     (2 * 256 * 700 + 3 * 10) / 1000.0);
}

}  // namespace
