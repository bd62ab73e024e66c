// The reprogram scenario: the device commands' program operation writing an image that differs
// from the EEPROM in 1 % of its words, against `program --full` of the same image (the speed-up).
#include <algorithm>
#include <random>

#include "bench_floors.h"
#include "bench_scenarios.h"
#include "device_link.h"
#include "operations.h"
#include "sii_checksum.h"
#include "sii_image.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "time_source.h"

namespace {

constexpr uint32_t FULL_BYTES = 2048;
constexpr uint32_t QUICK_BYTES = 256;
constexpr uint32_t TWR_US = 3000;
constexpr uint32_t DIFFER_EVERY_WORDS = 100;  // 1 % of the words differ

constexpr uint16_t VENDOR_CATEGORY_TYPE = 0x8001;  // bit 15: vendor specific
constexpr uint16_t CATEGORY_END = 0xFFFF;

// A sound image (header checksum right, Size word matching the EEPROM, a category list that ends
// inside the image) with fixed content: one vendor category holds the random words, so that
// `program` takes it as it takes a real image.
sii_image make_image(uint32_t bytes) {
    sii_image image;
    image.bytes.resize(bytes);
    std::mt19937 random(20261217);
    for (uint8_t& byte : image.bytes)
        byte = static_cast<uint8_t>(random());
    image.set_word(SII_WORD_SIZE, static_cast<uint16_t>(FULL_BYTES / 128 - 1));
    const auto words = static_cast<uint32_t>(image.word_count());
    image.set_word(SII_WORD_FIRST_CATEGORY, VENDOR_CATEGORY_TYPE);
    image.set_word(SII_WORD_FIRST_CATEGORY + 1,
                   static_cast<uint16_t>(words - SII_WORD_FIRST_CATEGORY - 3));  // type, length, end
    image.set_word(words - 1, CATEGORY_END);
    sii_fix_checksum(image);
    return image;
}

// The segment's EEPROM: the image with every hundredth word changed, the header words left
// alone so that the identity and checksum checks pass as on a device of the same kind.
std::shared_ptr<sim_segment> make_segment(const sii_image& image, uint32_t latency_us) {
    sim_segment_config config;
    config.slave.eeprom_size = FULL_BYTES;
    config.slave.timing = sim_timing::real();
    config.slave.timing.twr_us = TWR_US;
    config.slave.timing.latency_us = latency_us;
    config.slave.eeprom_content = image.bytes;
    for (uint32_t w = SII_WORD_FIRST_CATEGORY; w < image.word_count(); w += DIFFER_EVERY_WORDS)
        config.slave.eeprom_content[2 * w] ^= 0x5A;
    return std::make_shared<sim_segment>(config);
}

struct program_run {
    double wall_ms = 0;
    int64_t wall_us = 0;
    int64_t cpu_us = 0;
    int64_t sim_cpu_us = 0;
    bool verified = false;
};

program_run run_program(const sii_image& image, bool full, uint32_t latency_us) {
    ecat_real_time time;
    link_request request;
    request.time = &time;
    auto segment = make_segment(image, latency_us);
    program_run run;
    auto link = device_link_open_device(
        bench_count_sim_cpu(sim_capture_open(segment), run.sim_cpu_us), request);
    ops_context context{*link};
    program_request program;
    program.slaves.positions = {1};
    program.image = image;
    program.full = full;
    program.backup_folder = std::nullopt;  // a backup is a local file write, not the link's work
    const int64_t cpu_before = bench_cpu_us();
    const int64_t wall_before = time.now_us();
    const ops_report report = ops_program(context, program);
    run.wall_us = time.now_us() - wall_before;
    run.wall_ms = static_cast<double>(run.wall_us) / 1000.0;
    run.cpu_us = bench_cpu_us() - cpu_before;
    const std::vector<uint8_t>& eeprom = segment->slave(1).eeprom();
    run.verified =
        report.exit == 0 && std::equal(image.bytes.begin(), image.bytes.end(), eeprom.begin());
    return run;
}

// The segment's floor of the differential `program` of `image` (see bench_differential_floor_ms).
double differential_floor_ms(const sii_image& image, uint32_t latency_us) {
    const sim_segment segment(sim_segment_config{});
    uint32_t words = 0;
    for (uint32_t w = SII_WORD_FIRST_CATEGORY; w < image.word_count(); w += DIFFER_EVERY_WORDS)
        ++words;
    const double round_trip_us =
        static_cast<double>(segment.reply_latency_us(60)) + static_cast<double>(latency_us);
    return bench_differential_floor_ms(sim_timing::real(),
                                       static_cast<uint32_t>(image.bytes.size()), words, TWR_US,
                                       round_trip_us);
}

// The differential `program` against its floor from the segment's model.
void finish_differential(const sii_image& image, uint32_t latency_us,
                         const program_run& differential, bench_result& result) {
    result.floor_ms = differential_floor_ms(image, latency_us);
    result.measured_ms = differential.wall_ms;
    result.ratio = result.floor_ms > 0 ? differential.wall_ms / result.floor_ms : 0;
    result.ok = differential.verified;
    bench_set_cpu(result, differential.wall_us, differential.cpu_us, differential.sim_cpu_us);
}

}  // namespace

// floor_ms holds the reference (`program --full`), measured_ms the differential `program`, and
// ratio the speed-up, as parallel-8 holds the one-slave time as its reference. Both read the
// whole image before writing and after, so the speed-up is bounded at about 9.6 for 2 KiB.
bool bench_reprogram_1pct_twr3000(const bench_settings& settings, bench_result& result) {
    const sii_image image = make_image(settings.quick ? QUICK_BYTES : FULL_BYTES);
    const program_run full = run_program(image, true, 0);
    const program_run differential = run_program(image, false, 0);
    result.floor_ms = full.wall_ms;
    result.measured_ms = differential.wall_ms;
    result.ratio = differential.wall_ms > 0 ? full.wall_ms / differential.wall_ms : 0;
    bench_set_cpu(result, full.wall_us + differential.wall_us, full.cpu_us + differential.cpu_us,
                  full.sim_cpu_us + differential.sim_cpu_us);
    result.ok = full.verified && differential.verified;
    return true;
}

// With a round trip of 250 µs the differential `program` against its floor: what the latency
// costs the device commands.
bool bench_reprogram_1pct_twr3000_rtt250(const bench_settings& settings, bench_result& result) {
    constexpr uint32_t LATENCY_US = 250;
    const sii_image image = make_image(settings.quick ? QUICK_BYTES : FULL_BYTES);
    const program_run differential = run_program(image, false, LATENCY_US);
    finish_differential(image, LATENCY_US, differential, result);
    return true;
}
