// Entry point of quorvel-programmer.exe: reads its options, then runs the main window.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "adapter_list.h"
#include "quorvel_programmer_dlg.h"
#include "quorvel_version.h"
#include "sim_backend.h"
#include "start_options.h"

namespace {

constexpr int EXIT_USAGE = 64;
constexpr const char* USAGE_LINE =
    "usage: quorvel-programmer [--help] [--version] [--simulate[=OPTIONS]]";

// A window program has no console of its own: answers go to the standard stream it was given
// or to the console it was started from; otherwise `text` is shown in a message box.
void tell(const std::string& text, bool error) {
    const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE stream = GetStdHandle(which);
    if ((stream == nullptr || stream == INVALID_HANDLE_VALUE) &&
        AttachConsole(ATTACH_PARENT_PROCESS)) {
        stream = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    }
    DWORD written = 0;
    if (stream != nullptr && stream != INVALID_HANDLE_VALUE &&
        WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size()) {
        return;
    }
    MessageBoxA(nullptr, text.c_str(), "Quorvel Programmer",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

int main(int argc, char** argv) {
    start_options options;
    std::string error;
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
    if (options.help) {
        tell(START_OPTIONS_USAGE, false);
        return 0;
    }
    if (options.version) {
        tell(std::string("quorvel-programmer ") + QUORVEL_VERSION + "\n", false);
        return 0;
    }
    if (options.simulate) {
        sim_register_capture_backend();
        set_simulated_adapter(options.simulated_adapter);
    }

    // The common control classes: the version 6 controls of the manifest, the progress bar.
    INITCOMMONCONTROLSEX classes = {};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&classes);

    run_main_window(GetModuleHandleA(nullptr));
    return 0;
}
