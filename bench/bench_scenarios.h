// The benchmark's scenarios: each runs a transfer on the in-process segment with real timing and
// gives its physical floor, the time measured and the CPU time the process spent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct bench_result {
    std::string scenario;
    double floor_ms = 0;     // from the segment's own timing model (for speed-ups: the bound)
    double measured_ms = 0;  // wall time
    double ratio = 0;        // measured / floor; for comparisons the scenario's own ratio
    double cpu_pct = 0;      // CPU time of the process over the wall time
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

// Every scenario in the fixed order of the report.
const std::vector<bench_scenario>& bench_all_scenarios();

// `program --full` against `program` of an image that differs in 1 % of its words, on the
// device commands' program operation.
bool bench_reprogram_1pct_twr3000(const bench_settings& settings, bench_result& result);
