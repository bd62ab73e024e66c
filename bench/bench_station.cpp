// The station scenario: ten blank units come and go on the in-process segment (real timing,
// tWR 3 ms); the time per unit from its detection to its verdict against `program` alone of the
// same image on one unit. The ratio less one is the station's own overhead per unit (header read,
// serial and records in an SQLite store as a station keeps them, every commit on the disk, the
// reload check); the settling and removal waits are the line's, not counted.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench_scenarios.h"
#include "device_link.h"
#include "operations.h"
#include "record_store.h"
#include "sii_checksum.h"
#include "sii_image.h"
#include "sim_backend.h"
#include "sim_segment.h"
#include "station_loop.h"
#include "time_source.h"

namespace {

constexpr uint32_t FULL_BYTES = 2048;
constexpr uint32_t QUICK_BYTES = 256;
constexpr uint32_t TWR_US = 3000;
constexpr int UNITS = 10;

class counting_sink final : public station_sink {
  public:
    explicit counting_sink(std::atomic<bool>& cancel) : cancel_(cancel) {}
    void waiting_for_unit() override {}
    void unit_found(int) override {}
    void verdict(const station_verdict& v) override {
        seconds += v.seconds;
        all_passed = all_passed && v.pass;
        if (++units == UNITS)
            cancel_ = true;
    }
    void remove_unit() override {}
    void store_back() override {}
    void warning(const std::string&) override { all_passed = false; }
    int units = 0;
    double seconds = 0;
    bool all_passed = true;

  private:
    std::atomic<bool>& cancel_;
};

sii_image make_image(uint32_t bytes) {
    sii_image image{std::vector<uint8_t>(bytes, 0)};
    image.set_dword(SII_WORD_VENDOR_ID, 0x51);
    image.set_dword(SII_WORD_PRODUCT_CODE, 0x1000);
    image.set_word(SII_WORD_SIZE, static_cast<uint16_t>(FULL_BYTES / 128 - 1));
    image.set_word(SII_WORD_FIRST_CATEGORY, 0xFFFF);
    for (uint32_t w = SII_WORD_FIRST_CATEGORY + 1; w < image.word_count(); ++w)
        image.set_word(w, static_cast<uint16_t>(w * 7 + 3));
    sii_fix_checksum(image);
    return image;
}

sim_segment_config segment_config(int units) {
    sim_segment_config config;
    config.slave.eeprom_size = FULL_BYTES;
    config.slave.timing = sim_timing::real();
    config.slave.timing.twr_us = TWR_US;
    config.units.count = units;
    config.units.gap_ms = 300;  // longer than two counts of an empty segment: the removal is seen
    return config;
}

}  // namespace

// floor_ms: `program` alone of one blank unit; measured_ms: the station's mean time per unit.
bool bench_station_10_units(const bench_settings& settings, bench_result& result) {
    const sii_image image = make_image(settings.quick ? QUICK_BYTES : FULL_BYTES);
    ecat_real_time time;
    link_request request;
    request.time = &time;

    double program_ms = 0;
    bool program_ok = false;
    {
        auto segment = std::make_shared<sim_segment>(segment_config(0));
        auto link = device_link_open_device(sim_capture_open(segment), request);
        ops_context context{*link};
        program_request program;
        program.slaves.positions = {1};
        program.image = image;
        const double start_ms = link->now_ms();
        program_ok = ops_program(context, program).exit == 0;
        program_ms = link->now_ms() - start_ms;
    }

    std::atomic<bool> cancel{false};
    request.cancel = &cancel;
    int64_t sim_cpu_us = 0;
    auto segment = std::make_shared<sim_segment>(segment_config(UNITS));
    auto link =
        device_link_open_device(bench_count_sim_cpu(sim_capture_open(segment), sim_cpu_us), request);
    // The store a station uses by default, in a folder of the run's own.
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path(ec) /
        ("quorvel-bench-station-" + std::to_string(std::random_device{}()));
    std::string error;
    std::unique_ptr<record_store> store =
        record_store_open((folder / "production.sqlite").string(), error);
    if (!store || !store->check(error)) {
        std::fprintf(stderr, "quorvel-bench: station-10-units: %s\n", error.c_str());
        std::filesystem::remove_all(folder, ec);
        result.ok = false;
        return true;
    }
    counting_sink sink(cancel);
    station_context context{*link, *store, sink, time, &cancel};
    station_options options;
    options.adapter = "sim";
    options.image = image;
    options.serial_from = 1000;
    options.settle_ms = 100;
    options.poll_ms = 10;
    const int64_t cpu_before = bench_cpu_us();
    const int64_t wall_before = time.now_us();
    const station_result run = station_run(context, options);
    bench_set_cpu(result, time.now_us() - wall_before, bench_cpu_us() - cpu_before, sim_cpu_us);
    store.reset();
    std::filesystem::remove_all(folder, ec);

    result.floor_ms = program_ms;
    result.measured_ms = sink.units > 0 ? sink.seconds * 1000.0 / sink.units : 0;
    result.ratio = program_ms > 0 ? result.measured_ms / program_ms : 0;
    result.ok = program_ok && run.exit == 0 && sink.units == UNITS && sink.all_passed;
    return true;
}
