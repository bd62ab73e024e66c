// The benchmark's floors: what a transfer takes at the least by the segment's own timing model
// (the EEPROM's busy times, its write cycle and the round trips), with nothing of the master's.
#pragma once

#include <cstdint>

#include "sim_slave.h"

// A whole read of `bytes` in commands of `read_bytes` (4 or 8), and one round trip (its last
// poll's).
double bench_read_floor_ms(const sim_timing& timing, uint32_t bytes, int read_bytes,
                           double round_trip_us);

// `words` word writes: each busy for the write time, every one but the last followed by the
// EEPROM's write cycle of `twr_us` (none for no words).
double bench_write_floor_ms(const sim_timing& timing, uint32_t words, uint32_t twr_us);

// The differential `program` of an image of `image_bytes` that differs from the EEPROM in
// `differing_words`: the whole EEPROM read before (the present content) and after (the
// verification) in commands of 8 bytes, the differing words written, one round trip for each of
// the three transfers.
double bench_differential_floor_ms(const sim_timing& timing, uint32_t image_bytes,
                                   uint32_t differing_words, uint32_t twr_us,
                                   double round_trip_us);
