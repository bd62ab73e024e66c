// The workbench's Win32 main window: lays out the controls, forwards commands to the presenter
// and draws its state. It decides nothing.
#pragma once

#include <windows.h>

#include <string>

#include "workbench_settings.h"

struct workbench_window_start {
    std::string simulated_adapter;  // "sim..." listed first, or empty
    std::string adapter;            // chosen and scanned at once, or empty
};

// Runs the window and its message loop until it closes; the process's exit code.
int run_workbench_window(HINSTANCE instance, workbench_settings& settings,
                         const workbench_window_start& start, int show);
