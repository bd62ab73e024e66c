// `quorvel station`: programs unit after unit at the end of a production line, with serial
// numbers, the slave controller's own check and the production record.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "backup_store.h"
#include "commands.h"
#include "device_command.h"
#include "esi_source.h"
#include "exit_status.h"
#include "platform_paths.h"
#include "platform_process.h"
#include "quorvel_version.h"
#include "record_format.h"
#include "record_store.h"
#include "sii_file.h"
#include "station_loop.h"
#include "time_source.h"

namespace {

// The parsed command line: CLI11 writes each option into these fields, and run_station reads them
// only after parsing, when the command's callback runs.
struct station_cli {
    device_options device;
    std::string file;
    esi_source_options esi;
    int slaves = 1;
    uint32_t serial_from = 0;
    // The handle of --serial-from. Its count tells run_station whether the option was given, so an
    // explicit 0 is passed on while an absent option leaves station_options' own default in place.
    CLI::Option* serial_from_option = nullptr;
    std::string station;
    std::string record;
    bool once = false;
    bool no_backup = false;
    std::string backup_dir;
};

// Lists the serials with ", " between them and picks the word by count. Records with serials 17
// and 18 give "serials 17, 18", and a single 17 gives "serial 17".
std::string serials_text(const std::vector<production_record>& records) {
    std::string text;
    for (const production_record& r : records)
        text += (text.empty() ? "" : ", ") + std::to_string(r.serial);
    return (records.size() > 1 ? "serials " : "serial ") + text;
}

// What the person at the line sees: one line per state and per unit on standard output; with
// --json only the records, one object a line.
class station_printer final : public station_sink {
  public:
    // With json, line() prints nothing, so standard output carries only the records and standard
    // error carries the warnings.
    explicit station_printer(bool json) : json_(json) {}

    void waiting_for_unit() override { line("waiting for a unit"); }
    void unit_found(int slaves) override {
        line(slaves == 1 ? "unit found: programming"
                         : "unit found (" + std::to_string(slaves) + " slaves): programming");
    }
    // In JSON mode each record is printed as one object per line and flushed. In text mode the
    // unit gets one line: PASS with serial 17, reason "ok", 3.24 seconds, and counts 5 and 0 reads
    // "PASS  serial 17  ok  3.2 s  (passed 5, failed 0)".
    void verdict(const station_verdict& v) override {
        if (json_) {
            // A unit left untouched has no record: its sentence goes where warnings go.
            if (v.untouched)
                warning(v.reason);
            for (const production_record& r : v.records)
                std::printf("%s\n", record_to_json(r).dump().c_str());
            std::fflush(stdout);
            return;
        }
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", v.seconds);
        // With no records the reason follows PASS or FAIL directly, with no empty serial field.
        const std::string serials = v.records.empty() ? "" : serials_text(v.records) + "  ";
        line(std::string(v.pass ? "PASS" : "FAIL") + "  " + serials + v.reason + "  " + seconds +
             "  (passed " + std::to_string(v.passed) + ", failed " + std::to_string(v.failed) +
             ")");
    }
    void remove_unit() override { line("remove the unit"); }
    // The notice appears once in either mode. In JSON mode line() drops it, so it goes to standard
    // error as a warning instead.
    void store_back() override {
        if (json_)
            warning("the record store is back");
        line("the record store is back");
    }
    // Warnings go to standard error in both modes, so they never mix with the JSON records on
    // standard output.
    void warning(const std::string& message) override {
        std::fprintf(stderr, "quorvel station: %s\n", message.c_str());
    }

  private:
    // Each line is flushed at once, so that a pipe or a terminal shows each state as it happens.
    void line(const std::string& text) {
        if (json_)
            return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    bool json_;
};

// A station that stopped mid-unit (killed, a power cut) left its unit recorded as started: said
// once at the next start, so that the person at the line knows to program that unit again.
void report_unfinished_units(record_store& store, const std::string& station) {
    // Only records of this station whose outcome is still "started" are wanted. If the listing
    // fails or finds none, nothing is said, and the station starts anyway.
    record_filter filter;
    filter.station = station;
    filter.outcome = "started";
    std::vector<production_record> started;
    std::string error;
    if (!store.list(filter, started, error) || started.empty())
        return;
    const production_record& last = started.back();
    std::fprintf(stderr,
                 "quorvel station: the production record holds %zu %s of station %s never "
                 "finished (the last: serial %u, started %s): the station stopped mid-unit; "
                 "program %s again (%s)\n",
                 started.size(), started.size() == 1 ? "unit" : "units", station.c_str(),
                 last.serial, last.time.c_str(), started.size() == 1 ? "that unit" : "those units",
                 started.size() == 1 ? "its serial stays taken" : "their serials stay taken");
}

// Checks the argument combination and builds station_options from the image or ESI source. It
// makes the backup folder ready and opens the production record, all before any adapter is opened,
// then runs the station loop as one device operation.
int run_station(station_cli& cli) {
    const char* command = "station";
    const bool esi = esi_given(cli.esi);
    // Exactly one image source is allowed. Both a FILE and --esi, or neither, make this comparison
    // true and end as a usage error.
    if (esi == !cli.file.empty())
        return print_early_exit(command, cli.device, OPS_EXIT_USAGE,
                                "give either an image FILE or --esi FILE_OR_DIR");
    // --device belongs to the ESI options, so it is refused when the image comes from a file.
    if (!esi && cli.esi.device_option->count() > 0)
        return print_early_exit(command, cli.device, OPS_EXIT_USAGE, "--device goes with --esi");

    station_options options;
    options.adapter = cli.device.adapter;
    options.slaves = cli.slaves;
    if (cli.serial_from_option->count() > 0)
        options.serial_from = cli.serial_from;
    // This name is also the filter report_unfinished_units uses, so a station keeps seeing its own
    // unfinished units only while its name stays the same.
    options.station = !cli.station.empty() ? cli.station : platform_host_name();
    options.version = QUORVEL_VERSION;
    options.once = cli.once;
    int exit_code = 0;
    std::shared_ptr<esi_source> source;
    if (esi) {
        // When no source opens, the exit code set by esi_source_open is returned unchanged.
        source = esi_source_open(command, cli.device, cli.esi, exit_code);
        if (!source)
            return exit_code;
        options.choose = esi_source_chooser(source);
    } else {
        sii_load_result loaded = sii_load_file(cli.file);
        if (!loaded.status.ok())
            return print_early_exit(command, cli.device, OPS_EXIT_FILE, loaded.status.message);
        options.image = std::move(loaded.image);
        options.hex_gaps = std::move(loaded.hex_gaps);
        options.image_path = cli.file;
    }
    // The folder is checked once here. If it cannot be used, the command ends with a file error
    // before any unit is touched, and the message names --no-backup as the way around it.
    if (!cli.no_backup) {
        const std::string folder =
            !cli.backup_dir.empty()
                ? cli.backup_dir
                : backup_default_folder(platform_state_home(), std::getenv("HOME"));
        std::string error;
        if (!backup_folder_ready(folder, error))
            return print_early_exit(command, cli.device, OPS_EXIT_FILE,
                                    error + " (--no-backup programs without one)");
        options.backup_folder = folder;
    }

    std::string error;
    // Empty: QUORVEL_RECORD, else the per-user file.
    const std::string location = cli.record;
    std::unique_ptr<record_store> store = record_store_open(location, error);
    // The store must both open and pass its check, and either failure ends the command with a file
    // error.
    if (!store || !store->check(error))
        return print_early_exit(command, cli.device, OPS_EXIT_FILE,
                                "cannot use the production record: " + error);

    // This runs before the loop, so the unfinished-unit warning appears ahead of "waiting for a
    // unit".
    report_unfinished_units(*store, options.station);

    station_printer printer(cli.device.json);
    station_result result;
    ops_report report;
    // The device commands' runner opens the adapter, turns SIGINT into the cancel flag and shows
    // progress on a terminal; the station runs inside it as one long operation.
    const bool ran = run_device_operation(
        command, cli.device,
        [&](ops_context& ops) {
            ecat_real_time time;
            station_context context{ops.link, *store,    printer,
                                    time,     ops.cancel, ops.progress, ops.utc_now};
            result = station_run(context, options);
            // The runner builds its own report from this one. Only the command and the loop's exit
            // are filled in here.
            ops_report r;
            r.command = ops_command::program;
            r.exit = result.exit;
            return r;
        },
        report, exit_code);
    // When the runner did not run the operation, its exit code stands, and result stays empty.
    if (!ran)
        return exit_code;
    if (!result.error.empty())
        std::fprintf(stderr, "quorvel station: %s\n", result.error.c_str());
    // The summary appears only in text mode outside --once. With 3 passed and 1 failed it reads
    // "station ended: 4 units, 3 passed, 1 failed".
    if (!cli.device.json && !cli.once) {
        std::printf("station ended: %d %s, %d passed, %d failed\n", result.passed + result.failed,
                    result.passed + result.failed == 1 ? "unit" : "units", result.passed,
                    result.failed);
        std::fflush(stdout);
    }
    // A close that lost the simulated segment's saves turned a done status into 1.
    return report.exit != OPS_EXIT_DONE ? report.exit : result.exit;
}

}  // namespace

void register_station_command(CLI::App& app, int& exit_code) {
    // The shared pointer is captured by the callback, which keeps the fields the options write
    // into alive after this function returns.
    auto cli = std::make_shared<station_cli>();
    CLI::App* command = app.add_subcommand(
        "station",
        "Program unit after unit at the end of a line: serial numbers, verify, the slave "
        "controller's check, a production record");
    add_device_options(*command, cli->device, false);
    command->add_option("IMAGE", cli->file, "The image (bin, or Intel HEX by .hex)");
    add_esi_options(*command, cli->esi, false);
    // A unit may have from 1 to 1024 slaves. The default of 1 is shown in the help.
    command->add_option("--slaves", cli->slaves, "Slaves per unit")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    cli->serial_from_option =
        command->add_option("--serial-from", cli->serial_from,
                            "Give each new unit the next unused serial number from this one");
    command->add_option("--station", cli->station, "This station's name (default: the host name)");
    command->add_option("--record", cli->record,
                        "The production record: a file (default $QUORVEL_RECORD, else "
                        "$XDG_DATA_HOME/quorvel/production.sqlite)");
    command->add_flag("--once", cli->once, "Program one unit and exit with its status");
    command->add_flag("--no-backup", cli->no_backup, "Write no backup of the present content");
    command->add_option("--backup-dir", cli->backup_dir,
                        "Backup folder (default $XDG_STATE_HOME/quorvel/backups, else "
                        "~/.local/state/quorvel/backups)");
    command->callback([cli, &exit_code] { exit_code = run_station(*cli); });
}
