// The desktop tool's command line: --simulate[=OPTIONS], which offers a simulated segment, and
// --help and --version, answered before the toolkit starts (no display needed).
#pragma once

#include <string>

struct start_options {
    bool simulate = false;
    std::string simulated_adapter;  // "sim" or "sim:OPTIONS" when simulate is set
    bool help = false;              // -h or --help: print the usage and exit
    bool version = false;           // --version: print the release and exit
};

// What -h/--help prints: the options in the command line's own help layout.
extern const char START_OPTIONS_USAGE[];

// Reads the --simulate arguments of argv and checks their OPTIONS. Other arguments are left for
// the toolkit. false with a one-line `error` when an option is malformed.
bool parse_start_options(int argc, const char* const* argv, start_options& options,
                         std::string& error);

// True for an argument that parse_start_options reads.
bool is_start_option(const std::string& argument);
