// The shared options and the runner of the device commands.
#include "device_command.h"

#include <atomic>
#include <cstdio>

#include "commands.h"
#include "exit_status.h"
#include "pcap_recorder.h"
#include "platform_console.h"
#include "report_render.h"
#include "sim_backend.h"
#include "sim_setup.h"

namespace {

// Set by Ctrl-C (through the platform's stop guard); the engine checks it between words.
std::atomic<bool> interrupt_requested{false};

// A report's error sentence goes to standard error in both modes and before the report itself. The
// report then goes to standard output as one JSON document or as text, and the text is flushed
// before returning.
void print_report(const char* command, const device_options& options, const ops_report& report) {
    if (!report.error.empty())
        std::fprintf(stderr, "quorvel %s: %s\n", command, report.error.c_str());
    if (options.json) {
        print_json_document(ops_report_json(report));
    } else {
        std::fputs(ops_report_text(report).c_str(), stdout);
        std::fflush(stdout);
    }
}

// The range check rejects 0 and anything above 3600000 ms (one hour). capture_default_str makes
// help show the field's value at registration time as the default.
void add_bound(CLI::App& command, const char* name, uint32_t& bound_ms, const char* what) {
    command.add_option(name, bound_ms, what)
        ->check(CLI::Range(1u, 3600000u))
        ->capture_default_str();
}

}  // namespace

// --slave takes its default from the field, "1" as device_options is declared. The string is only
// parsed later, by parse_slaves.
void add_device_options(CLI::App& command, device_options& options, bool with_slave) {
    command
        .add_option("--adapter", options.adapter,
                    "Adapter to use: a capture device name, or sim / sim:OPTIONS")
        ->required();
    if (with_slave) {
        command
            .add_option("--slave", options.slave,
                        "Slave position from 1, a list such as 1,3,5-8, or all")
            ->capture_default_str();
    }
    command.add_flag("--json", options.json, "Print one JSON document instead of text");
    add_link_options(command, options);
}

void add_link_options(CLI::App& command, device_options& options) {
    command.add_option("--pcap", options.pcap,
                       "Record every frame sent and received into this pcap file");
    add_bound(command, "--twr-bound", options.bounds.twr_bound_ms,
              "Write-cycle bound per word, in ms");
    add_bound(command, "--busy-bound", options.bounds.busy_bound_ms,
              "Busy bound per EEPROM command, in ms");
    add_bound(command, "--silence-bound", options.bounds.silence_bound_ms,
              "Time without an answer after which a slave counts as silent, in ms");
}

// Only the command name and the --json choice are taken from the options; print_file_error decides
// how the error is shown.
int print_early_exit(const char* command, const device_options& options, int exit,
                     const std::string& error) {
    return print_file_error(command, error, exit, options.json);
}

// On failure the parser's message gets the prefix "--slave: " and is printed as an early exit with
// the usage status. That status is stored in exit_code for the caller to return.
bool parse_slaves(const char* command, const device_options& options, slave_selection& slaves,
                  int& exit_code) {
    std::string error;
    if (slave_selection_parse(options.slave, slaves, error))
        return true;
    exit_code = print_early_exit(command, options, OPS_EXIT_USAGE, "--slave: " + error);
    return false;
}

// The order of the checks matters. A bad simulated adapter fails before any pcap file is created,
// and an unwritable pcap file fails before the adapter is opened, so each early exit has its own
// status and sends no frame.
bool run_device_operation(const char* command, const device_options& options,
                          const std::function<ops_report(ops_context&)>& operation,
                          ops_report& report, int& exit_code) {
    std::shared_ptr<pcap_recording> recording;
    std::string error;
    // A simulated adapter's options are arguments: a bad one is a usage error, as in `simulate`.
    if (sim_adapter_name(options.adapter) && !sim_check_adapter_name(options.adapter, error)) {
        exit_code = print_early_exit(command, options, OPS_EXIT_USAGE, error);
        return false;
    }
    if (!options.pcap.empty()) {
        recording = pcap_recording_open(options.pcap, error);
        if (!recording) {
            exit_code = print_early_exit(command, options, OPS_EXIT_FILE, error);
            return false;
        }
    }
    // The guard binds Ctrl-C to interrupt_requested until this function returns, so the link's
    // opening, the operation and the close all see the same flag.
    const platform_stop_guard interrupt(interrupt_requested, platform_stop_requests::interrupt_once);
    link_request request;
    request.adapter = options.adapter;
    request.bounds = options.bounds;
    // The same atomic flag is handed to the operation's context below, so both the link and the
    // operation stop on one interrupt.
    request.cancel = &interrupt_requested;
    if (recording) {
        // The lambda captures the shared recording by value, so the pcap file stays referenced by
        // the wrapper of every device it records.
        request.wrap_device = [recording](std::unique_ptr<capture_device> device) {
            return pcap_recording_device(std::move(device), recording);
        };
    }
    request.program = std::string("quorvel ") + command;
    link_open_result opened;
    std::unique_ptr<device_link> link = device_link_open(request, opened);
    if (!link) {
        // Another program's adapter: its sentence alone, before any frame was sent.
        exit_code = print_early_exit(command, options, OPS_EXIT_ADAPTER,
                                     opened.adapter_in_use
                                         ? opened.error
                                         : "cannot open adapter " + options.adapter + ": " +
                                               opened.error);
        return false;
    }
    // This is printed only once the link is open; a note is a warning and does not end the
    // command.
    print_adapter_lock_note(command, options.adapter, opened.lock_note);
    // The sink may be null, so finish is only called on one that exists.
    std::unique_ptr<progress_sink> progress = progress_on_stderr();
    ops_context context{*link, progress.get(), &interrupt_requested, nullptr};
    report = operation(context);
    if (progress)
        progress->finish();
    // Closing a simulated segment saves its EEPROMs (save=, saveall=): a save that failed there
    // fails the command, which would otherwise lose the session's work without a status.
    std::string close_error;
    if (!link->close(close_error)) {
        std::fprintf(stderr, "quorvel %s: %s\n", command, close_error.c_str());
        // Only a clean result is downgraded. An operation that already failed keeps its own, more
        // specific status.
        if (report.exit == OPS_EXIT_DONE)
            report.exit = OPS_EXIT_DIFFERS;
    }
    link.reset();
    // The result is true even when closing failed; that failure then shows only in report.exit and
    // on standard error.
    return true;
}

void print_adapter_lock_note(const char* command, const std::string& adapter,
                             const std::string& note) {
    if (note.empty())
        return;
    std::fprintf(stderr, "quorvel %s: note: other quorvel programs are not kept off %s: %s\n",
                 command, adapter.c_str(), note.c_str());
}

int run_device_command(const char* command, const device_options& options,
                       const std::function<ops_report(ops_context&)>& operation) {
    ops_report report;
    int exit_code = 0;
    // The early exit has already been printed, so its status is returned without printing a
    // report.
    if (!run_device_operation(command, options, operation, report, exit_code))
        return exit_code;
    print_report(command, options, report);
    return report.exit;
}

// This is for callers that used run_device_operation and did more work before printing.
int print_device_report(const char* command, const device_options& options,
                        const ops_report& report) {
    print_report(command, options, report);
    return report.exit;
}
