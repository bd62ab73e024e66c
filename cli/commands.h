// The subcommands of the `quorvel` command line; each registers itself on the application.
#pragma once

#include <CLI/CLI.hpp>

// Exit statuses shared by the commands.
inline constexpr int QUORVEL_EXIT_USAGE = 64;

// Each sets `exit_code` when its command runs.
void register_adapters_command(CLI::App& app, int& exit_code);
void register_simulate_command(CLI::App& app, int& exit_code);
void register_write_command(CLI::App& app, int& exit_code);
