// Running one soak seed: lay out the files and what earlier jobs left behind, run the programming
// job on the simulated segment under the virtual clock, and judge the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soak_scenario.h"

struct soak_seed_result {
    std::string verdict;  // see soak_verdict
    std::vector<std::string> breaches;
    int64_t virtual_us = 0;
    uint64_t frames = 0;
    int64_t misread_bytes = 0;  // see soak_misread_bytes
    std::string detail;         // counters of injected faults, for --verbose
    std::string log_text;
};

// Deliberate damage for the self-test, which shows that the checks can fail.
struct soak_sabotage {
    bool corrupt_eeprom = false;  // after a verified job, one verified EEPROM byte is changed
    double bound_scale = 1.0;     // the virtual-time bound is scaled by this
};

// `directory` is an existing folder for the seed's files (removed again before returning);
// `reproduce` is the command line that repeats this seed (printed if the job never ends).
soak_seed_result soak_run_seed(const soak_scenario& scenario, const std::string& directory,
                               const std::string& reproduce,
                               const soak_sabotage& sabotage = soak_sabotage{});
