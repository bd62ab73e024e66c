// The workbench's command line: --adapter NAME, --simulate[=OPTIONS], --help, --version; read
// before the toolkit starts (no display needed).
#pragma once

#include <string>

struct workbench_options {
    std::string adapter;            // --adapter: preselected, and scanned at once
    std::string simulated_adapter;  // --simulate: "sim" or "sim:OPTIONS", listed first
    bool help = false;
    bool version = false;
};

extern const char WORKBENCH_USAGE[];

// false with a one-line `error` for an unknown argument or malformed options.
bool parse_workbench_options(int argc, const char* const* argv, workbench_options& options,
                             std::string& error);
