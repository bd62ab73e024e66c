// `quorvel-bench [--json] [--quick]`: the transfer engine against the EEPROM's physical floor on
// the in-process segment with real timing; one line (or JSON object) per scenario.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_scenarios.h"

namespace {

// Returned for an argument the loop below does not know, or for --scenario given as the last
// argument with no name after it; --help alone returns 0 instead.
constexpr int EXIT_USAGE = 64;
// Returned when any reported scenario's transfer did not verify; a scenario that is not part of
// this build is left out of this verdict.
constexpr int EXIT_NOT_VERIFIED = 1;

// The column widths of the header match those of the rows, so every value sits under its name; a
// transfer that did not verify shows a capital NO.
void print_text(const std::vector<bench_result>& results) {
    std::printf("%-30s %10s %12s %8s %6s %8s %6s %s\n", "scenario", "floor_ms", "measured_ms",
                "ratio", "cpu_%", "engine_%", "sim_%", "ok");
    for (const bench_result& r : results) {
        std::printf("%-30s %10.1f %12.1f %8.3f %6.1f %8.1f %6.1f %s\n", r.scenario.c_str(),
                    r.floor_ms, r.measured_ms, r.ratio, r.cpu_pct, r.engine_cpu_pct,
                    r.sim_cpu_pct, r.ok ? "yes" : "NO");
    }
}

void print_json(const std::vector<bench_result>& results) {
    std::printf("[");
    for (size_t i = 0; i < results.size(); ++i) {
        const bench_result& r = results[i];
        // The comma goes before every object but the first, so the array has no trailing comma;
        // with no results the output is just an opening and a closing bracket.
        std::printf(
            "%s\n  {\"scenario\": \"%s\", \"floor_ms\": %.3f, \"measured_ms\": %.3f, "
            "\"ratio\": %.4f, \"cpu_pct\": %.2f, \"engine_cpu_pct\": %.2f, "
            "\"sim_cpu_pct\": %.2f, \"ok\": %s}",
            i == 0 ? "" : ",", r.scenario.c_str(), r.floor_ms, r.measured_ms, r.ratio, r.cpu_pct,
            r.engine_cpu_pct, r.sim_cpu_pct, r.ok ? "true" : "false");
    }
    std::printf("\n]\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    bench_settings settings;
    const char* only = nullptr;  // --scenario NAME: that one alone
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            settings.quick = true;
        } else if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: quorvel-bench [--json] [--quick] [--scenario NAME]\n");
            // --help prints the same usage line to stderr but counts as success.
            return std::strcmp(argv[i], "--help") == 0 ? 0 : EXIT_USAGE;
        }
    }
    std::vector<bench_result> results;
    bool all_ok = true;
    // With --scenario a name that matches no scenario runs nothing, prints an empty report and
    // exits 0.
    for (const bench_scenario& scenario : bench_all_scenarios()) {
        if (only != nullptr && std::strcmp(only, scenario.name) != 0)
            continue;
        bench_result result;
        result.scenario = scenario.name;
        // A false return means the scenario cannot run here: its result is dropped and does not
        // touch all_ok.
        if (!scenario.run(settings, result)) {
            std::fprintf(stderr, "quorvel-bench: %s is not part of this build\n", scenario.name);
            continue;
        }
        all_ok = all_ok && result.ok;
        results.push_back(result);
    }
    if (json) {
        print_json(results);
    } else {
        print_text(results);
    }
    return all_ok ? 0 : EXIT_NOT_VERIFIED;
}
