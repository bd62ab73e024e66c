// Entry point of quorvel-workbench.exe: reads its options, then runs the window.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "quorvel_version.h"
#include "registry_settings.h"
#include "sim_backend.h"
#include "window_console.h"
#include "workbench_options.h"
#include "workbench_window.h"

namespace {

constexpr int EXIT_USAGE = 64;
constexpr const char* TITLE = "Quorvel Workbench";

}  // namespace

int main(int argc, char** argv) {
    // Checked before any window, so that a bad option is told on the command line.
    workbench_options options;
    std::string error;
    if (!parse_workbench_options(argc, argv, options, error)) {
        tell_user("quorvel-workbench: " + error + "\n", true, TITLE);
        return EXIT_USAGE;
    }
    if (options.help) {
        tell_user(WORKBENCH_USAGE, false, TITLE);
        return 0;
    }
    if (options.version) {
        tell_user(std::string("quorvel-workbench ") + QUORVEL_VERSION + "\n", false, TITLE);
        return 0;
    }
    if (!options.simulated_adapter.empty() || options.adapter.rfind("sim", 0) == 0)
        sim_register_capture_backend();

    // The version 6 controls of the manifest: list view, progress bar, status bar.
    INITCOMMONCONTROLSEX classes = {};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&classes);
    // The folder dialog is a COM object, used from this (the window's) thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    registry_settings settings;
    workbench_window_start start;
    start.simulated_adapter = options.simulated_adapter;
    start.adapter = options.adapter;
    const int code = run_workbench_window(GetModuleHandleW(nullptr), settings, start, SW_SHOWNORMAL);
    if (SUCCEEDED(com))
        CoUninitialize();
    return code;
}
