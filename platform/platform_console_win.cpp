// The console on Windows: the console mode for the terminal, SetConsoleCtrlHandler for Ctrl-C.
#include "platform_console.h"

#include <windows.h>

namespace {

// The handler runs on a thread of its own and reaches no context: the innermost guard's flag.
std::atomic<std::atomic<bool>*> stop_flag{nullptr};
std::atomic<platform_stop_requests> stop_requests{platform_stop_requests::interrupt_once};

BOOL WINAPI on_console_event(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    const bool termination = event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT ||
                             event == CTRL_LOGOFF_EVENT;
    std::atomic<bool>* flag = stop_flag.load();
    const platform_stop_requests requests = stop_requests.load();
    const bool taken =
        flag != nullptr &&
        ((interrupt && (requests == platform_stop_requests::interrupt_and_termination ||
                        !flag->load())) ||
         (termination && requests == platform_stop_requests::interrupt_and_termination));
    if (!taken)
        return FALSE;  // the next handler, in the end the default one: the process ends
    flag->store(true);
    return TRUE;
}

}  // namespace

bool platform_stderr_is_terminal() {
    const HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error_output == nullptr || error_output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(error_output, &mode)) {
        return false;  // a file or a pipe
    }
    // The progress display moves the cursor with ANSI sequences; a console without them would
    // print them as text.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return SetConsoleMode(error_output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

platform_stop_guard::platform_stop_guard(std::atomic<bool>& flag, platform_stop_requests requests)
    : previous_flag_(stop_flag.exchange(&flag)), requests_(requests) {
    flag.store(false);
    stop_requests.store(requests);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

platform_stop_guard::~platform_stop_guard() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    stop_flag.store(previous_flag_);
}
