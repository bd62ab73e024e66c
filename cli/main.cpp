// Entry point of the `quorvel` command line: parses the subcommand and runs it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "quorvel_version.h"
#include "sim_backend.h"
#include "usage_errors.h"

int main(int argc, char** argv) {
    sim_register_capture_backend();  // adapter names "sim" and "sim:OPTIONS"
    CLI::App app{"Quorvel Programmer: write an SII EEPROM image into an EtherCAT slave"};
    app.set_version_flag("--version", std::string("quorvel ") + QUORVEL_VERSION);
    // One option syntax everywhere: on Windows the parser would otherwise take "/x" for an
    // option, and a path such as "/tmp/image.bin" would vanish. Set before the subcommands,
    // which inherit it.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    int exit_code = 0;
    register_adapters_command(app, exit_code);
    register_esi2sii_command(app, exit_code);
    register_simulate_command(app, exit_code);
    register_write_command(app, exit_code);
    register_info_command(app, exit_code);
    register_image_command(app, exit_code);
    register_device_commands(app, exit_code);
    register_doctor_command(app, exit_code);
    register_station_command(app, exit_code);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    std::string command;
    std::string message;
    if (!check_names(app, arguments, command, message))
        return print_usage_error(command, message, json);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);  // --help, --version
    } catch (const CLI::ParseError& error) {
        return print_usage_error(parsed_command(app), error.what(), json);
    }
    return exit_code;
}
