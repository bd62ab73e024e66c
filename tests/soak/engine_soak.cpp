// The transfer engine's soak: seeded fault mixes on many slaves at once, every transfer checked
// against the simulated EEPROMs (a word reported written holds its value, a byte reported read
// is the EEPROM's), every run bounded in virtual time by the engine's own bounds.
#include "engine_soak.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ecat_link.h"
#include "sii_engine.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

namespace {

// Returned when no seeds are given, which is also where an unknown option or an option missing its
// value ends up.
constexpr int EXIT_USAGE = 64;
// choose draws one plus below(12), so a seed has 1 to 12 slaves.
constexpr int SLAVES_MAX = 12;
// Each simulated slave's EEPROM size: written word addresses come from its 1024 words, and read
// offsets stay below it.
constexpr uint32_t EEPROM_BYTES = 2048;
// Each slave gets 0 to 48 word writes, all to distinct addresses.
constexpr uint32_t WORDS_MAX = 48;
constexpr uint32_t READ_BYTES_MAX = 160;
// Bounds of the soak's runs, shorter than the defaults so that runs that hit them stay cheap.
constexpr uint32_t SOAK_WRITE_CYCLE_US = 20000;
// Also sets the range of busy_stuck_us, which is drawn below twice this value.
constexpr uint32_t SOAK_BUSY_US = 100000;
constexpr uint32_t SOAK_SILENCE_US = 60000;
// Slack on top of the bounds for what a cycle adds (a reply timeout, a poll interval).
constexpr int64_t CYCLE_SLACK_US = 20000;

// Everything one seed fixes. The words and reads vectors hold one entry per slave, and position n
// uses index n - 1.
struct engine_scenario {
    int slaves = 1;
    int read_bytes = 8;
    uint32_t twr_us = 0;
    uint32_t latency_us = 0;  // latency=US:JITTER_US
    uint32_t latency_jitter_us = 0;
    sim_faults faults;
    std::vector<std::vector<sii_word_write>> words;    // per slave
    std::vector<std::pair<uint32_t, uint32_t>> reads;  // per slave: offset, count
};

// Every draw comes from this one generator in a fixed order, so moving or adding a draw changes
// every later draw for all seeds. f.seed passes the raw seed on to the segment's own fault draws.
engine_scenario choose(uint64_t seed) {
    sim_random random(seed * 0x9E3779B97F4A7C15ULL + 17);
    engine_scenario s;
    s.slaves = 1 + static_cast<int>(random.below(SLAVES_MAX));
    // Half the seeds use 4-byte reads and half use 8-byte reads.
    s.read_bytes = random.below(2) == 0 ? 4 : 8;
    // Zero appears twice, so half the seeds have no write-cycle time.
    static constexpr uint32_t twr_choices[] = {0, 0, 3000, 5000};
    s.twr_us = twr_choices[random.below(4)];
    sim_faults& f = s.faults;
    f.seed = seed;
    // The argument is drawn before the coin, and p may itself be 0. For example, below(4) = 2
    // gives 0.10, which then survives on half of the seeds.
    auto maybe = [&random](double p) { return random.below(2) == 0 ? 0.0 : p; };
    f.request_loss = maybe(0.05 * static_cast<double>(random.below(4)));
    f.reply_loss = maybe(0.05 * static_cast<double>(random.below(4)));
    f.duplicate_reply = maybe(0.3);
    f.late_reply = maybe(0.2);
    // Drawn even when late_reply came out 0, so the draw sequence stays fixed.
    f.late_reply_frames = 1 + static_cast<uint32_t>(random.below(255));
    f.foreign_frame = maybe(0.3);
    f.nack_burst = maybe(0.1);
    f.nack_burst_length = 1 + static_cast<uint32_t>(random.below(6));
    f.busy_stuck = maybe(0.05);
    // Sometimes past the busy bound.
    f.busy_stuck_us = static_cast<uint32_t>(random.below(2 * SOAK_BUSY_US));
    // One seed in four gets a silent slave at a position from 1 to slaves, falling silent after
    // frame 0 to 399, in one of two silence modes.
    if (random.below(4) == 0) {
        f.silent_slave = 1 + static_cast<int>(random.below(static_cast<uint64_t>(s.slaves)));
        f.silent_after_frame = random.below(400);
        f.silence = random.below(2) == 0 ? sim_silence::not_processing : sim_silence::frames_lost;
    }
    for (int n = 0; n < s.slaves; ++n) {
        const uint32_t count = static_cast<uint32_t>(random.below(WORDS_MAX + 1));
        // A partial shuffle: after step i, the first i + 1 entries are distinct random word
        // addresses. No word is written twice, so each done word has a single expected value.
        std::vector<uint32_t> addresses(EEPROM_BYTES / 2);
        std::iota(addresses.begin(), addresses.end(), 0u);
        std::vector<sii_word_write> words;
        for (uint32_t i = 0; i < count; ++i) {
            // pick is in [i, 1024). For example, i = 1 picks from the 1023 addresses not yet
            // taken.
            const size_t pick = i + random.below(addresses.size() - i);
            std::swap(addresses[i], addresses[pick]);
            words.push_back({addresses[i], static_cast<uint16_t>(random.next())});
        }
        s.words.push_back(std::move(words));
        // May be odd, so a read can start in the middle of a word.
        const uint32_t offset = static_cast<uint32_t>(random.below(EEPROM_BYTES));
        // The count is 0 to min(160, bytes left). For example, offset 2000 allows up to 48 bytes,
        // so a read never runs past the EEPROM.
        const uint32_t count_bytes = static_cast<uint32_t>(
            random.below(std::min<uint64_t>(READ_BYTES_MAX, EEPROM_BYTES - offset) + 1));
        s.reads.push_back({offset, count_bytes});
    }
    // Drawn last, so that every other draw of a seed stays what it was.
    static constexpr uint32_t latency_choices[] = {0, 0, 100, 250, 500};
    s.latency_us = latency_choices[random.below(5)];
    // Jitter is 0 on half the seeds and 0 to 200 µs on the rest.
    s.latency_jitter_us = random.below(2) == 0 ? 0 : static_cast<uint32_t>(random.below(201));
    return s;
}

// Only the three bounds differ from the engine's defaults.
sii_engine_options soak_options() {
    sii_engine_options options;
    options.bounds.write_cycle_timeout_us = SOAK_WRITE_CYCLE_US;
    options.bounds.busy_timeout_us = SOAK_BUSY_US;
    options.bounds.silence_timeout_us = SOAK_SILENCE_US;
    return options;
}

// The longest a run of these transfers may take within the bounds: every item waiting up to the
// write-cycle bound for its first command, then at its write-cycle bound with its busy times at
// their bound, then the silence bound.
int64_t run_bound_us(const std::vector<sii_transfer>& transfers) {
    // Uses the largest item count among the transfers, since they run together. For example, 10
    // items give 10 * 160000 + 180000 = 1,780,000 µs, and no items give 180,000 µs.
    int64_t items = 0;
    for (const sii_transfer& t : transfers) {
        items = std::max<int64_t>(items, static_cast<int64_t>(t.word_outcomes.size()));
    }
    return items * (2 * SOAK_WRITE_CYCLE_US + SOAK_BUSY_US + CYCLE_SLACK_US) + SOAK_BUSY_US +
           SOAK_SILENCE_US + CYCLE_SLACK_US;
}

// The counters include only words and bytes whose outcome is done, so they measure what was
// actually checked.
struct seed_result {
    std::vector<std::string> breaches;
    uint64_t words_written = 0;
    uint64_t bytes_read = 0;
};

// Checks three things: words_done equals the number of done outcomes, the outcome is done exactly
// when every word is done (so an empty transfer must be done), and no word is still not_done.
void check_outcome_counts(const sii_transfer& t, const std::string& what,
                          std::vector<std::string>& breaches) {
    const uint32_t done = static_cast<uint32_t>(
        std::count(t.word_outcomes.begin(), t.word_outcomes.end(), sii_word_outcome::done));
    if (done != t.words_done)
        breaches.push_back(what + ": words_done disagrees with outcomes");
    const bool all_done = done == t.word_outcomes.size();
    if ((t.outcome == sii_transfer_outcome::done) != all_done) {
        breaches.push_back(what + ": outcome " + sii_transfer_outcome_text(t.outcome) + " with " +
                           std::to_string(done) + " of " + std::to_string(t.word_outcomes.size()) +
                           " words done");
    }
    if (std::count(t.word_outcomes.begin(), t.word_outcomes.end(), sii_word_outcome::not_done)) {
        breaches.push_back(what + ": a word left without an outcome");
    }
}

// Runs the writes and then the reads on the same segment, link and virtual clock, so the reads see
// the EEPROMs the writes left.
seed_result run_seed(uint64_t seed, bool corrupt_after_write) {
    const engine_scenario s = choose(seed);
    sim_segment_config config;
    config.slaves = s.slaves;
    config.slave.eeprom_size = EEPROM_BYTES;
    config.slave.read_bytes = s.read_bytes;
    config.slave.timing = sim_timing::real();
    config.slave.timing.twr_us = s.twr_us;
    config.slave.timing.latency_us = s.latency_us;
    config.slave.timing.latency_jitter_us = s.latency_jitter_us;
    // Shared, so the test can still inspect each slave's EEPROM after the engine has worked
    // through the link.
    auto segment = std::make_shared<sim_segment>(config);
    segment->set_faults(s.faults);
    // Only the engine's waits move this clock, and each run's length is measured as the difference
    // between two peek_us readings.
    ecat_virtual_time time;
    ecat_link link(sim_capture_open(segment), time);
    const sii_engine_options options = soak_options();
    seed_result result;

    std::vector<sii_transfer> writes;
    // Positions are 1-based and match the segment's slave numbering.
    for (int n = 1; n <= s.slaves; ++n)
        writes.push_back(sii_write_transfer(n, s.words[n - 1]));
    int64_t before = time.peek_us();
    sii_engine_run(link, writes, options);
    int64_t took = time.peek_us() - before;
    if (took > run_bound_us(writes)) {
        result.breaches.push_back("HANG: writes took " + std::to_string(took) + " µs, bound " +
                                  std::to_string(run_bound_us(writes)));
    }
    // Flips the lowest bit of the first done word on each slave. A slave with no done word is left
    // untouched, and a changed word must show up below as a FALSE WRITE.
    if (corrupt_after_write) {
        for (const sii_transfer& t : writes) {
            for (size_t i = 0; i < t.words.size(); ++i) {
                if (t.word_outcomes[i] != sii_word_outcome::done)
                    continue;
                // Byte 2 * address is the first byte of the word, the same offset ecat_get_u16
                // reads below.
                segment->slave(t.position).eeprom()[2 * t.words[i].word_address] ^= 0x01;
                break;
            }
        }
    }
    for (const sii_transfer& t : writes) {
        const std::string what = "slave " + std::to_string(t.position) + " write";
        check_outcome_counts(t, what, result.breaches);
        const std::vector<uint8_t>& eeprom = segment->slave(t.position).eeprom();
        for (size_t i = 0; i < t.words.size(); ++i) {
            // Only words reported done are checked; a failed word may hold anything.
            if (t.word_outcomes[i] != sii_word_outcome::done)
                continue;
            ++result.words_written;
            const uint16_t stored =
                ecat_get_u16(eeprom.data(), eeprom.size(), 2 * t.words[i].word_address);
            if (stored != t.words[i].value) {
                char line[160];
                std::snprintf(line, sizeof line,
                              "FALSE WRITE: %s word %u reported written as 0x%04X, holds 0x%04X",
                              what.c_str(), t.words[i].word_address, t.words[i].value, stored);
                result.breaches.push_back(line);
            }
        }
    }

    std::vector<sii_transfer> reads;
    for (int n = 1; n <= s.slaves; ++n) {
        reads.push_back(sii_read_transfer(n, s.reads[n - 1].first, s.reads[n - 1].second));
    }
    before = time.peek_us();
    sii_engine_run(link, reads, options);
    took = time.peek_us() - before;
    if (took > run_bound_us(reads)) {
        result.breaches.push_back("HANG: reads took " + std::to_string(took) + " µs, bound " +
                                  std::to_string(run_bound_us(reads)));
    }
    for (const sii_transfer& t : reads) {
        const std::string what = "slave " + std::to_string(t.position) + " read";
        check_outcome_counts(t, what, result.breaches);
        const std::vector<uint8_t>& eeprom = segment->slave(t.position).eeprom();
        for (uint32_t b = 0; b < t.byte_count; ++b) {
            // Index relative to the word holding the first byte. For example, offset 5: byte 0
            // gives 5/2 - 2 = 0, and byte 1 gives 6/2 - 2 = 1.
            const uint32_t word = (t.byte_offset + b) / 2 - t.byte_offset / 2;
            if (t.word_outcomes[word] != sii_word_outcome::done)
                continue;
            ++result.bytes_read;
            // Stops at the first wrong byte, so one bad read gives one breach per slave.
            if (t.data[b] != eeprom[t.byte_offset + b]) {
                result.breaches.push_back("FALSE READ: " + what + " byte " +
                                          std::to_string(t.byte_offset + b));
                break;
            }
        }
    }
    return result;
}

}  // namespace

// argv[0] is "--engine", so options start at index 1. An unknown option or a trailing --seeds or
// --first with no value clears both modes and leads to the usage message.
int engine_soak_main(int argc, char** argv) {
    uint64_t seeds = 0;
    uint64_t first = 1;
    bool verbose = false;
    bool self_test = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--seeds" && i + 1 < argc) {
            // Text that is not a number parses as 0 and also leads to the usage message.
            seeds = std::strtoull(argv[++i], nullptr, 10);
        } else if (option == "--first" && i + 1 < argc) {
            first = std::strtoull(argv[++i], nullptr, 10);
        } else if (option == "--verbose") {
            verbose = true;
        } else if (option == "--self-test") {
            self_test = true;
        } else {
            seeds = 0;
            self_test = false;
            break;
        }
    }
    // Searches seeds 1 to 999 for three whose clean run wrote at least one word without a breach.
    // It reruns each with the corruption, which must be reported as a FALSE WRITE.
    if (self_test) {
        // A word changed after it was reported written must be reported as a false write.
        int runs = 0;
        int caught = 0;
        for (uint64_t seed = 1; seed < 1000 && runs < 3; ++seed) {
            const seed_result clean = run_seed(seed, false);
            if (clean.words_written == 0 || !clean.breaches.empty())
                continue;
            ++runs;
            // Same seed, so choose gives the damaged run the same scenario.
            const seed_result damaged = run_seed(seed, true);
            const bool reported =
                std::any_of(damaged.breaches.begin(), damaged.breaches.end(),
                            [](const std::string& b) { return b.rfind("FALSE WRITE", 0) == 0; });
            caught += reported;
            std::printf("engine soak self-test: seed %llu: %s\n",
                        static_cast<unsigned long long>(seed),
                        reported ? "reported" : "NOT REPORTED");
        }
        // Finding fewer than three usable seeds fails as well.
        const bool ok = runs == 3 && caught == runs;
        std::printf("engine soak self-test: %d of %d false writes reported: %s\n", caught, runs,
                    ok ? "ok" : "FAILED");
        return ok ? 0 : 1;
    }
    if (seeds == 0) {
        std::fprintf(stderr,
                     "usage: quorvel-soak --engine --seeds N [--first S] [--verbose] | "
                     "--engine --self-test\n");
        return EXIT_USAGE;
    }
    uint64_t breaches = 0;
    uint64_t words = 0;
    uint64_t bytes = 0;
    for (uint64_t seed = first; seed < first + seeds; ++seed) {
        const seed_result r = run_seed(seed, false);
        words += r.words_written;
        bytes += r.bytes_read;
        // Counts breach lines, not seeds; one seed can add several.
        breaches += r.breaches.size();
        for (const std::string& b : r.breaches) {
            std::printf(
                "engine soak: seed %llu: %s (repeat: quorvel-soak --engine --seeds 1 "
                "--first %llu)\n",
                static_cast<unsigned long long>(seed), b.c_str(),
                static_cast<unsigned long long>(seed));
        }
        if (verbose) {
            std::printf("engine soak: seed %llu: %llu words written, %llu bytes read\n",
                        static_cast<unsigned long long>(seed),
                        static_cast<unsigned long long>(r.words_written),
                        static_cast<unsigned long long>(r.bytes_read));
        }
    }
    std::printf(
        "engine soak: %llu seeds, %llu words written, %llu bytes read, %llu invariant "
        "breaches\n",
        static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(words),
        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(breaches));
    return breaches == 0 ? 0 : 1;
}
