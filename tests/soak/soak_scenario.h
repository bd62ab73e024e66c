// One soak seed's world: the simulated segment, the image file, what earlier jobs left behind, and
// the fault mix, all chosen deterministically from the seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_faults.h"

// Fault limits that the register protocol is built to ride out (see soak_scenario.cpp).
inline constexpr uint32_t SOAK_BENIGN_TWR_US = 10000;           // write cycles the mild profiles
                                                                // choose (twice a 24-series part's)
inline constexpr uint32_t SOAK_BENIGN_TWR_WITH_NACKS_US = 150;  // beside NACK bursts
inline constexpr uint32_t SOAK_BENIGN_BUSY_STUCK_US = 15000;    // well inside the 20 ms wait
inline constexpr uint32_t SOAK_BENIGN_NACK_BURST = 2;           // one burst, then an acknowledge
inline constexpr uint32_t SOAK_LATENCY_MAX_US = 300;  // and up to 100 µs of jitter: every
                                                     // transaction still well inside 2 ms
inline constexpr uint32_t SOAK_BENIGN_LATE_FRAMES = 15;         // a late copy never meets its
                                                                // index again (16 slots)
// A command cycle that ends in a NACK: at least the NACK pause and the read's settle time; at most
// what one takes without a busy run (about 2 ms at the coarsest clock step of the benign mixes,
// 40 us per reading; twice that).
inline constexpr int64_t SOAK_NACK_CYCLE_MIN_US = 1200;
inline constexpr int64_t SOAK_NACK_CYCLE_MAX_US = 4000;

// True when the NACKs that one word can meet end early enough for the register protocol to get it
// acknowledged: write cycles of `twr_us`, NACK bursts of `burst_length` (0: none) with an
// acknowledged command between two bursts, and busy runs of `busy_us` (0: none) on any command.
bool soak_nack_runs_benign(uint32_t twr_us, uint32_t burst_length, uint32_t busy_us);

struct soak_scenario {
    uint64_t seed = 0;

    // The segment ("sim:" options).
    int slaves = 1;
    int capacity = 2048;  // EEPROM bytes, a power of two
    int read_bytes = 8;
    bool real_timing = true;
    uint32_t twr_us = 0;
    // latency=US:JITTER_US, well inside the register protocol's transaction time-outs.
    uint32_t latency_us = 0;
    uint32_t latency_jitter_us = 0;
    std::vector<uint8_t> initial_eeprom;  // empty: blank (no eeprom= option)
    std::string initial_eeprom_kind;

    // The image file.
    std::vector<uint8_t> image;  // the file's bytes (may exceed 32768)
    std::string image_kind;
    bool size_word_in_file = false;
    uint16_t size_word = 0;  // what bytes 124-125 of the file hold, when it reaches them

    // What earlier jobs of the process left in the image buffers and the slave count.
    std::vector<uint8_t> prior_work;       // IMAGE_SIZE bytes
    std::vector<uint8_t> prior_reference;  // IMAGE_SIZE bytes
    int32_t prior_slaves_found = 0;

    // The virtual clock: microseconds added by every reading.
    int64_t clock_step_us = 10;

    // Faults. `nack_gap` keeps an acknowledged command between two NACK bursts, so that a burst
    // length is also the longest run of NACKs any one command meets.
    sim_faults faults;
    bool nack_gap = false;
    // Targeted command loss (applied by the soak's capture watch): the EEPROM write and/or read
    // commands touching word `lost_word` never reach the segment, on any attempt.
    int64_t lost_word = -1;
    bool lose_writes = false;
    bool lose_reads = false;
    std::string fault_kind;

    // True when only faults that the protocol must recover from are injected.
    bool benign = false;
};

soak_scenario soak_choose_scenario(uint64_t seed);

// The adapter name that opens this scenario's segment; `eeprom_path` is the file holding
// initial_eeprom (used only when that is not empty).
std::string soak_adapter_name(const soak_scenario& scenario, const std::string& eeprom_path);

// One line describing the scenario (for --verbose and breach reports).
std::string soak_describe(const soak_scenario& scenario);
