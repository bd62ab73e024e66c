// The ESI catalogue behind `program --esi` and `verify --esi`, and its --device.
#include "esi_source.h"

#include "exit_status.h"

// The CLI11 option handles are kept so that esi_given can tell whether --esi appeared on the
// command line, not merely whether any path was collected.
void add_esi_options(CLI::App& command, esi_source_options& options, bool with_skip) {
    options.esi_option = command.add_option(
        "--esi", options.paths,
        "ESI files or folders (every *.xml): each slave gets the image of the device with its "
        "vendor ID, product code and revision");
    options.device_option = command.add_option(
        "--device", options.device,
        "With --esi: the device for slaves whose header is blank or corrupt (a number, "
        "PRODUCT:REVISION or a type name)");
    if (with_skip)
        command.add_flag("--skip-unmatched", options.skip_unmatched,
                         "With --esi: write the other slaves where one has no device");
}

// This is false when add_esi_options never ran, because the handle is then null.
bool esi_given(const esi_source_options& options) {
    return options.esi_option && options.esi_option->count() > 0;
}

std::shared_ptr<esi_source> esi_source_open(const char* command, const device_options& device,
                                            const esi_source_options& options, int& exit_code) {
    esi_source_error error;
    std::shared_ptr<esi_source> source = esi_source_load(options.paths, options.device, error);
    // A --device that names no device or several is a usage error. Any other load failure, such as
    // an unreadable or non-ESI file, gets the file status. The null source is returned in both
    // cases.
    if (!source)
        exit_code = print_early_exit(command, device, error.device ? OPS_EXIT_USAGE : OPS_EXIT_FILE,
                                     error.message);
    return source;
}
