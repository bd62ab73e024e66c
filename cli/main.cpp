// Entry point of the `quorvel` command line: parses the subcommand and runs it.
#include <cstdio>
#include <string>

#include "commands.h"
#include "quorvel_version.h"
#include "sim_backend.h"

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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int printed = app.exit(error);
        return printed == 0 ? 0 : QUORVEL_EXIT_USAGE;  // --help succeeds; anything else is usage
    }
    return exit_code;
}
