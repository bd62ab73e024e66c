// `--esi FILE_OR_DIR…`, `--device` and `--skip-unmatched` of `program` and `verify`: the ESI
// catalogue that chooses each slave's image by the identity in its present header.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "device_command.h"
#include "esi_chooser.h"

struct esi_source_options {
    std::vector<std::string> paths;  // ESI files and folders
    std::string device;              // for slaves whose header has no identity
    bool skip_unmatched = false;
    CLI::Option* esi_option = nullptr;
    CLI::Option* device_option = nullptr;
};

// Adds --esi and --device; --skip-unmatched when `with_skip`.
void add_esi_options(CLI::App& command, esi_source_options& options, bool with_skip);

// Whether --esi was given.
bool esi_given(const esi_source_options& options);

// Reads the catalogue and resolves --device; nullptr after printing the early exit (2: a file
// cannot be read or is not ESI; 64: --device names no device or several).
std::shared_ptr<esi_source> esi_source_open(const char* command, const device_options& device,
                                            const esi_source_options& options, int& exit_code);
