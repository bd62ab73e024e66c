// The desktop tool's command line: only --simulate[=OPTIONS], which offers a simulated segment.
#pragma once

#include <string>

struct start_options {
    bool simulate = false;
    std::string simulated_adapter;  // "sim" or "sim:OPTIONS" when simulate is set
};

// Reads the --simulate arguments of argv and checks their OPTIONS. Other arguments are left for
// the toolkit. false with a one-line `error` when an option is malformed.
bool parse_start_options(int argc, const char* const* argv, start_options& options,
                         std::string& error);

// True for an argument that parse_start_options reads.
bool is_start_option(const std::string& argument);
