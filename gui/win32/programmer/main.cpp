// Entry point of quorvel-programmer.exe: reads its options, then runs the main window.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "adapter_list.h"
#include "quorvel_programmer_dlg.h"
#include "quorvel_version.h"
#include "sim_backend.h"
#include "start_options.h"
#include "window_console.h"

namespace {

// Returned when parsing fails or an argument is unknown; every other path ends the process with 0.
constexpr int EXIT_USAGE = 64;
constexpr const char* USAGE_LINE =
    "usage: quorvel-programmer [--help] [--version] [--simulate[=OPTIONS]]";

void tell(const std::string& text, bool error) {
    tell_user(text, error, "Quorvel Programmer");
}

}  // namespace

int main(int argc, char** argv) {
    start_options options;
    std::string error;
    // Parsing runs first, so its own error text wins. Only when it succeeds is each argument
    // checked against the known options, and the first unknown one is reported with the usage
    // line.
    if (!parse_start_options(argc, argv, options, error)) {
        tell("quorvel-programmer: " + error + "\n", true);
        return EXIT_USAGE;
    }
    for (int i = 1; i < argc; ++i) {
        if (!is_start_option(argv[i])) {
            tell(std::string("quorvel-programmer: unknown argument \"") + argv[i] + "\"\n" +
                     USAGE_LINE + "\n",
                 true);
            return EXIT_USAGE;
        }
    }
    // Help is tested before version, so a command line with both shows only the usage text.
    if (options.help) {
        tell(START_OPTIONS_USAGE, false);
        return 0;
    }
    if (options.version) {
        tell(std::string("quorvel-programmer ") + QUORVEL_VERSION + "\n", false);
        return 0;
    }
    // The simulated capture backend and its adapter are set up before any window exists.
    if (options.simulate) {
        sim_register_capture_backend();
        set_simulated_adapter(options.simulated_adapter);
    }

    // The common control classes: the version 6 controls of the manifest, the progress bar.
    INITCOMMONCONTROLSEX classes = {};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&classes);

    // Returns only after the main window has ended (Exit, Esc or a close request), and the process
    // then exits with 0.
    run_main_window(GetModuleHandleA(nullptr));
    return 0;
}
