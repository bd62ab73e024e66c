// The soak's hold on the simulated segment: a capture backend for "sim" names, asked ahead of the
// simulator's own, that wraps the device the simulator opens. It counts frames and polls, keeps an
// acknowledged command between NACK bursts when asked to, and cuts a job short once it runs past
// its virtual-time bound, so that a hang is reported instead of looping for ever.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim_segment.h"
#include "time_source.h"

struct soak_watch {
    // Set by the caller before the job.
    ecat_virtual_time* clock = nullptr;
    int64_t start_us = 0;
    int64_t bound_us = 0;           // virtual time the job may take
    bool nack_gap = false;          // no NACK burst may start right after another
    std::string runaway_line;       // printed before the process gives up on a job that never ends
    std::string scratch_directory;  // removed before giving up
    // Targeted command loss: every frame carrying an EEPROM write command (`lose_writes`) or read
    // command (`lose_reads`) that touches word `lost_word` is lost before it reaches the segment.
    int64_t lost_word = -1;
    bool lose_writes = false;
    bool lose_reads = false;
    int read_words = 4;  // words one read command delivers

    // Observed during the job.
    std::shared_ptr<sim_segment> segment;  // the segment opened by name
    int opens = 0;
    uint64_t frames_sent = 0;
    uint64_t polls = 0;
    uint64_t commands_lost = 0;
    bool overran = false;  // the bound passed; the job's remaining waits were cut short

    // NACK-gap bookkeeping.
    double nack_probability = 0.0;
    bool nack_seen = false;
    uint64_t nacks_seen = 0;
    uint64_t commands_at_last_nack = 0;
};

// Registers the soak backend (idempotent; the simulator's backend must be registered too) and
// makes `watch` the one that the next devices report to (nullptr: none; devices still work).
void soak_capture_install(soak_watch* watch);
