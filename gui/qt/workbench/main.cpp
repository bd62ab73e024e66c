// Entry point of `quorvel-workbench`: reads its options, then runs the window.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app_icon.h"
#include "display_check.h"
#include "qt_settings.h"
#include "quorvel_version.h"
#include "sim_backend.h"
#include "workbench_options.h"
#include "workbench_window.h"

namespace {
// Usage errors exit with 64, and a missing display exits with 1.
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NO_DISPLAY = 1;
}  // namespace

int main(int argc, char** argv) {
    // Checked before the toolkit starts, so a bad option is reported even without a display.
    workbench_options options;
    std::string error;
    if (!parse_workbench_options(argc, argv, options, error)) {
        std::fprintf(stderr, "quorvel-workbench: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(WORKBENCH_USAGE, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quorvel-workbench %s\n", QUORVEL_VERSION);
        return 0;
    }
    if (!display_available(argc, argv, error)) {
        std::fprintf(stderr, "quorvel-workbench: %s\n", error.c_str());
        return EXIT_NO_DISPLAY;
    }
    // The guard covers only the QApplication construction and is released as soon as that returns.
    display_start_guard display_start(EXIT_NO_DISPLAY);
    QApplication application(argc, argv);
    display_start.release();
    QApplication::setApplicationName(QStringLiteral("quorvel-workbench"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel Workbench"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel-workbench"));
    QApplication::setWindowIcon(application_icon());
    // The simulated capture backend is registered when a simulated adapter is given, or when the
    // adapter name starts with "sim" (rfind at position 0 only tests the prefix).
    if (!options.simulated_adapter.empty() || options.adapter.rfind("sim", 0) == 0)
        sim_register_capture_backend();
    // The settings object is declared before the window, so it outlives the window that holds a
    // reference to it.
    qt_settings settings;
    workbench_window window(settings, options.simulated_adapter, options.adapter);
    window.show();
    return application.exec();
}
