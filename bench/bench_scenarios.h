// The benchmark's scenarios: each runs a transfer on the in-process segment with real timing and
// gives its physical floor, the time measured and the CPU time the process spent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_device.h"

struct bench_result {
    std::string scenario;
    double floor_ms = 0;     // from the segment's own timing model; for comparisons the reference
    double measured_ms = 0;  // wall time
    double ratio = 0;        // measured / floor; for comparisons the scenario's own ratio
    double cpu_pct = 0;      // CPU time of the process over the wall time
    // Of it: the engine's (and the rest of the process's) and the simulator's, the time spent
    // inside the segment's frame processing.
    double engine_cpu_pct = 0;
    double sim_cpu_pct = 0;
    bool ok = false;         // the transfer verified
};

struct bench_settings {
    bool quick = false;  // a smoke run: a fraction of each transfer
};

// One scenario; false when it cannot run in this build (its result is then not reported).
struct bench_scenario {
    const char* name;
    bool (*run)(const bench_settings& settings, bench_result& result);
};

// CPU time of the process (user and system) in microseconds.
int64_t bench_cpu_us();

// Wraps the in-process segment's device: the time spent inside its send, where the segment
// processes each frame, is added to `sim_cpu_us` (which must outlive the device).
std::unique_ptr<capture_device> bench_count_sim_cpu(std::unique_ptr<capture_device> inner,
                                                    int64_t& sim_cpu_us);

// Sets the CPU shares of `result` from one or more timed runs together.
void bench_set_cpu(bench_result& result, int64_t wall_us, int64_t cpu_us, int64_t sim_cpu_us);

// Every scenario in the fixed order of the report.
const std::vector<bench_scenario>& bench_all_scenarios();

// `program --full` against `program` of an image that differs in 1 % of its words, on the
// device commands' program operation.
bool bench_reprogram_1pct_twr3000(const bench_settings& settings, bench_result& result);
// Ten units through the station against `program` alone of one (the station's overhead).
bool bench_station_10_units(const bench_settings& settings, bench_result& result);
// The same with a round trip of 250 µs (latency=250).
bool bench_reprogram_1pct_twr3000_rtt250(const bench_settings& settings, bench_result& result);
