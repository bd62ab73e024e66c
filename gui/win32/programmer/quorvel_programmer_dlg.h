// The Windows main window: template 102, the file picker, "Write EEprom" and the job's log.
#pragma once

#include <windows.h>

// Runs the main window modally; returns when it has ended (Exit, Esc, or a close request).
void run_main_window(HINSTANCE instance);
