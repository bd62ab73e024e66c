// Entry point of `quorvel-programmer`: reads its options, then runs the main window.
#include <cstdio>
#include <string>

#include "adapter_list.h"
#include "display_check.h"
#include "quorvel_programmer_app.h"
#include "quorvel_version.h"
#include "sim_backend.h"
#include "start_options.h"

namespace {
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NO_DISPLAY = 1;
}

int main(int argc, char** argv) {
    // Checked before the toolkit starts, so a bad option is reported even without a display.
    start_options options;
    std::string error;
    if (!parse_start_options(argc, argv, options, error)) {
        std::fprintf(stderr, "quorvel-programmer: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(START_OPTIONS_USAGE, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quorvel-programmer %s\n", QUORVEL_VERSION);
        return 0;
    }

    if (!display_available(argc, argv, error)) {
        std::fprintf(stderr, "quorvel-programmer: %s\n", error.c_str());
        return EXIT_NO_DISPLAY;
    }
    display_start_guard display_start(EXIT_NO_DISPLAY);
    CQuorvel_ProgrammerApp application(argc, argv);
    display_start.release();
    // The toolkit has taken its own options out of argv; anything else is unknown.
    for (int i = 1; i < argc; ++i) {
        if (!is_start_option(argv[i])) {
            std::fprintf(stderr,
                         "quorvel-programmer: unknown argument \"%s\"\nusage: quorvel-programmer "
                         "[--help] [--version] [--simulate[=OPTIONS]]\n",
                         argv[i]);
            return EXIT_USAGE;
        }
    }

    if (options.simulate) {
        sim_register_capture_backend();
        set_simulated_adapter(options.simulated_adapter);
    }
    return application.InitInstance() ? application.exec() : 0;
}
