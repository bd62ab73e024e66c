// What the device commands share: the adapter, slave, JSON, frame-recording and bound options,
// and one runner that opens the link, runs an operation under SIGINT and prints its report.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "operations.h"

struct device_options {
    std::string adapter;
    std::string slave = "1";
    bool json = false;
    std::string pcap;
    link_bounds bounds;
};

// Adds --adapter (required), --json, --pcap and the three bounds; --slave when `with_slave`.
void add_device_options(CLI::App& command, device_options& options, bool with_slave);

// The report of a command that ends before any slave work: printed, and its status returned.
int print_early_exit(const char* command, const device_options& options, int exit,
                     const std::string& error);

// Opens the link (recording frames with --pcap), runs `operation` with SIGINT as its cancel flag
// and progress on a terminal's standard error, prints the report (text or JSON) and returns its
// exit status.
int run_device_command(const char* command, const device_options& options,
                       const std::function<ops_report(ops_context&)>& operation);

// The same without printing a report that got as far as slave work: true with `report` set;
// false when the command ended before (that report printed, `exit_code` set).
bool run_device_operation(const char* command, const device_options& options,
                          const std::function<ops_report(ops_context&)>& operation,
                          ops_report& report, int& exit_code);

// Prints a report as run_device_command does; returns its exit status.
int print_device_report(const char* command, const device_options& options,
                        const ops_report& report);

// Adds --pcap and the three bounds.
void add_link_options(CLI::App& command, device_options& options);

// Parses --slave; false after printing the usage error.
bool parse_slaves(const char* command, const device_options& options, slave_selection& slaves,
                  int& exit_code);
