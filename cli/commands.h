// The subcommands of the `quorvel` command line; each registers itself on the application.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "exit_status.h"
#include "sii_image.h"

// Exit statuses shared by the commands: those of the device operations.
inline constexpr int QUORVEL_EXIT_USAGE = OPS_EXIT_USAGE;
inline constexpr int QUORVEL_EXIT_FILE = OPS_EXIT_FILE;  // a file cannot be read, parsed or written
inline constexpr int QUORVEL_EXIT_UNSOUND = OPS_EXIT_UNSOUND;  // the image parses but is unsound

// Each sets `exit_code` when its command runs.
void register_adapters_command(CLI::App& app, int& exit_code);
void register_doctor_command(CLI::App& app, int& exit_code);
// records: the production record
void register_records_command(CLI::App& app, int& exit_code);
void register_esi2sii_command(CLI::App& app, int& exit_code);
void register_simulate_command(CLI::App& app, int& exit_code);
void register_write_command(CLI::App& app, int& exit_code);
void register_info_command(CLI::App& app, int& exit_code);
// image check|fix|convert
void register_image_command(CLI::App& app, int& exit_code);

// What `info` prints for an image, wherever its bytes came from (text, or one JSON document with
// "exit": 0, and "blank" where it is given: a slave's EEPROM); returns the exit status, 0.
int print_image_info(const sii_image& image, bool json, std::optional<bool> blank = std::nullopt);
// One JSON document on standard output (indented, then a newline), flushed.
void print_json_document(const nlohmann::json& document);
// Shows a message that ends a command before its work (on standard error, and as the JSON
// document {"exit", "error"} with --json); returns `exit_status`.
int print_file_error(const char* command, const std::string& message, int exit_status, bool json);
// A program that opened an adapter without its lock (none could be made) says so on standard
// error, with why (`note`; nothing when empty).
void print_adapter_lock_note(const char* command, const std::string& adapter,
                             const std::string& note);
// slaves, read, verify, program, alias
void register_device_commands(CLI::App& app, int& exit_code);
// station: the end-of-line loop
void register_station_command(CLI::App& app, int& exit_code);
