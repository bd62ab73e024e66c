// The engine's scenarios on the in-process segment with real timing: whole reads and writes of
// 2 KiB, slow and emulated EEPROMs, and eight slaves at once against one.
#include "bench_scenarios.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "bench_floors.h"
#include "ecat_link.h"
#include "sii_engine.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

namespace {

constexpr uint32_t FULL_BYTES = 2048;
// Quick mode only shortens the transfers; make_segment always gives each EEPROM FULL_BYTES.
constexpr uint32_t QUICK_BYTES = 128;
constexpr uint32_t EMULATED_WORDS = 16;
constexpr uint32_t QUICK_EMULATED_WORDS = 2;
// Each emulated word costs 170 ms, so the full 16 words give a floor of 2720 ms.
constexpr uint32_t EMULATION_US = 170000;

// Fields are in the order the brace initialisers below use, {slaves, read_bytes, twr_us,
// emulation_us, latency_us}; trailing fields left out stay at their defaults.
struct segment_setup {
    int slaves = 1;
    int read_bytes = 8;
    uint32_t twr_us = 0;
    uint32_t emulation_us = 0;
    uint32_t latency_us = 0;  // latency=US: the round trip an adapter adds
};

// A segment with real timing, its EEPROMs filled with a fixed pseudo-random content.
std::shared_ptr<sim_segment> make_segment(const segment_setup& setup) {
    sim_segment_config config;
    config.slaves = setup.slaves;
    config.slave.eeprom_size = FULL_BYTES;
    config.slave.read_bytes = setup.read_bytes;
    config.slave.timing = sim_timing::real();
    config.slave.timing.twr_us = setup.twr_us;
    config.slave.timing.emulation_us = setup.emulation_us;
    config.slave.timing.latency_us = setup.latency_us;
    // A fixed seed gives the same content on every run and on every slave of the segment.
    std::mt19937 random(20261217);
    config.slave.eeprom_content.resize(FULL_BYTES);
    for (uint8_t& byte : config.slave.eeprom_content)
        byte = static_cast<uint8_t>(random());
    return std::make_shared<sim_segment>(config);
}

// Words that differ from what the segment's EEPROMs hold.
std::vector<sii_word_write> new_words(uint32_t count) {
    std::vector<sii_word_write> words;
    for (uint32_t w = 0; w < count; ++w) {
        // Values run 0xA000, 0xA00D, 0xA01A and so on; even 1024 words stay below 0x10000, at most
        // 0xD3F3.
        words.push_back({w, static_cast<uint16_t>(0xA000 + w * 13)});
    }
    return words;
}

struct timed_run {
    double wall_ms = 0;
    int64_t wall_us = 0;
    int64_t cpu_us = 0;
    int64_t sim_cpu_us = 0;
};

// One round trip of the segment: the wire's for a short frame and the configured latency.
double round_trip_ms(const sim_segment& segment) {
    // Returned in milliseconds; a latency of 250 µs adds 0.25 ms to the wire's share.
    return (segment.reply_latency_us(60) + segment.timing().latency_us) / 1000.0;
}

// Runs the transfers on a link over the segment with the real clock, timed.
timed_run run_timed(std::shared_ptr<sim_segment> segment, std::vector<sii_transfer>& transfers) {
    ecat_real_time time;
    timed_run run;
    // run is declared before link because the counter writes into run.sim_cpu_us through a
    // reference for as long as link lives.
    ecat_link link(bench_count_sim_cpu(sim_capture_open(std::move(segment)), run.sim_cpu_us),
                   time);
    // Both clocks start after the link is built, so only sii_engine_run is measured.
    const int64_t cpu_before = bench_cpu_us();
    const int64_t wall_before = time.now_us();
    sii_engine_run(link, transfers);
    run.wall_us = time.now_us() - wall_before;
    run.cpu_us = bench_cpu_us() - cpu_before;
    run.wall_ms = static_cast<double>(run.wall_us) / 1000.0;
    return run;
}

bool written_right(const sim_segment& segment, const std::vector<sii_transfer>& writes) {
    for (const sii_transfer& t : writes) {
        // A transfer that did not end as done fails the check before its words are read back.
        if (t.outcome != sii_transfer_outcome::done)
            return false;
        const std::vector<uint8_t>& eeprom = segment.slave(t.position).eeprom();
        for (const sii_word_write& w : t.words) {
            // Each word sits at byte offset 2 × its address; word 5, for example, is read from
            // bytes 10 and 11.
            if (ecat_get_u16(eeprom.data(), eeprom.size(), 2 * w.word_address) != w.value) {
                return false;
            }
        }
    }
    return true;
}

void finish(bench_result& result, double floor_ms, const timed_run& run, bool ok) {
    result.floor_ms = floor_ms;
    result.measured_ms = run.wall_ms;
    // A zero floor gives a ratio of 0 rather than a division by zero.
    result.ratio = floor_ms > 0 ? run.wall_ms / floor_ms : 0;
    bench_set_cpu(result, run.wall_us, run.cpu_us, run.sim_cpu_us);
    result.ok = ok;
}

// Floors: the EEPROM's own time plus one round trip for the whole transfer (its last poll's).
void read_scenario(const bench_settings& settings, int read_bytes, uint32_t latency_us,
                   bench_result& result) {
    const uint32_t bytes = settings.quick ? QUICK_BYTES : FULL_BYTES;
    // One slave with no write cycle and no emulation time, so the floor is busy times plus one
    // round trip.
    auto segment = make_segment({1, read_bytes, 0, 0, latency_us});
    std::vector<sii_transfer> reads{sii_read_transfer(1, 0, bytes)};
    const timed_run run = run_timed(segment, reads);
    const double floor_ms =
        bench_read_floor_ms(sim_timing::real(), bytes, read_bytes, round_trip_ms(*segment) * 1000);
    const std::vector<uint8_t>& eeprom = segment->slave(1).eeprom();
    // The read starts at address 0, so its data is compared with the start of the slave's EEPROM.
    const bool ok = reads[0].outcome == sii_transfer_outcome::done &&
                    std::equal(reads[0].data.begin(), reads[0].data.end(), eeprom.begin());
    finish(result, floor_ms, run, ok);
}

void write_scenario(const bench_settings& settings, uint32_t twr_us, uint32_t latency_us,
                    bench_result& result) {
    // Two bytes a word: 1024 words in full mode, 64 in quick mode.
    const uint32_t words = (settings.quick ? QUICK_BYTES : FULL_BYTES) / 2;
    auto segment = make_segment({1, 8, twr_us, 0, latency_us});
    std::vector<sii_transfer> writes{sii_write_transfer(1, new_words(words))};
    const timed_run run = run_timed(segment, writes);
    // For twr 3000 and 1024 words the floor is 1024 write times plus 1023 × 3 ms of write cycle
    // plus one round trip.
    finish(result, bench_write_floor_ms(sim_timing::real(), words, twr_us) + round_trip_ms(*segment),
           run,
           written_right(*segment, writes));
}

bool read_2k_8(const bench_settings& s, bench_result& r) {
    read_scenario(s, 8, 0, r);
    return true;
}
bool read_2k_4(const bench_settings& s, bench_result& r) {
    read_scenario(s, 4, 0, r);
    return true;
}
bool read_2k_8_rtt100(const bench_settings& s, bench_result& r) {
    read_scenario(s, 8, 100, r);
    return true;
}
bool read_2k_8_rtt250(const bench_settings& s, bench_result& r) {
    read_scenario(s, 8, 250, r);
    return true;
}
bool write_2k_twr0(const bench_settings& s, bench_result& r) {
    write_scenario(s, 0, 0, r);
    return true;
}
bool write_2k_twr3000(const bench_settings& s, bench_result& r) {
    write_scenario(s, 3000, 0, r);
    return true;
}
bool write_2k_twr5000(const bench_settings& s, bench_result& r) {
    write_scenario(s, 5000, 0, r);
    return true;
}
bool write_2k_twr3000_rtt250(const bench_settings& s, bench_result& r) {
    write_scenario(s, 3000, 250, r);
    return true;
}

// `slaves` slaves written at once against one alone: the ratio is the slow-down.
void parallel_scenario(const bench_settings& settings, int slaves, bench_result& result) {
    const uint32_t words = (settings.quick ? QUICK_BYTES : FULL_BYTES) / 2;
    // The lone run's wall time becomes floor_ms in finish, so the ratio is together over alone,
    // the slow-down.
    auto one = make_segment({1, 8, 3000, 0});
    std::vector<sii_transfer> single{sii_write_transfer(1, new_words(words))};
    const timed_run alone = run_timed(one, single);
    auto many = make_segment({slaves, 8, 3000, 0});
    std::vector<sii_transfer> writes;
    // Slave positions are numbered from 1, and each slave gets the same words.
    for (int s = 1; s <= slaves; ++s)
        writes.push_back(sii_write_transfer(s, new_words(words)));
    const timed_run together = run_timed(many, writes);
    finish(result, alone.wall_ms, together,
           written_right(*one, single) && written_right(*many, writes));
}

bool parallel_8_twr3000(const bench_settings& settings, bench_result& result) {
    parallel_scenario(settings, 8, result);
    return true;
}
bool parallel_256_twr3000(const bench_settings& settings, bench_result& result) {
    parallel_scenario(settings, 256, result);
    return true;
}

bool emulated_170ms(const bench_settings& settings, bench_result& result) {
    const uint32_t words = settings.quick ? QUICK_EMULATED_WORDS : EMULATED_WORDS;
    // No write cycle; each word's cost is the emulation time alone.
    auto segment = make_segment({1, 8, 0, EMULATION_US});
    std::vector<sii_transfer> writes{sii_write_transfer(1, new_words(words))};
    const timed_run run = run_timed(segment, writes);
    // This floor counts only the emulation time, with no write time and no round trip.
    finish(result, words * EMULATION_US / 1000.0, run, written_right(*segment, writes));
    return true;
}

}  // namespace

const std::vector<bench_scenario>& bench_all_scenarios() {
    // A function-local static, built on the first call and returned by reference; the scenarios
    // appear in the order listed.
    static const std::vector<bench_scenario> scenarios{
        {"read-2k-8", read_2k_8},
        {"read-2k-4", read_2k_4},
        {"read-2k-8-rtt100", read_2k_8_rtt100},
        {"read-2k-8-rtt250", read_2k_8_rtt250},
        {"write-2k-twr0", write_2k_twr0},
        {"write-2k-twr3000", write_2k_twr3000},
        {"write-2k-twr5000", write_2k_twr5000},
        {"write-2k-twr3000-rtt250", write_2k_twr3000_rtt250},
        {"reprogram-1pct-twr3000", bench_reprogram_1pct_twr3000},
        {"reprogram-1pct-twr3000-rtt250", bench_reprogram_1pct_twr3000_rtt250},
        {"parallel-8-twr3000", parallel_8_twr3000},
        {"parallel-256-twr3000", parallel_256_twr3000},
        {"emulated-170ms", emulated_170ms},
        {"station-10-units", bench_station_10_units},
    };
    return scenarios;
}
