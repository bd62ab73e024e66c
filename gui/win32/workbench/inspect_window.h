// The workbench's Inspect window: the presenter's inspection (its tree, hex view and map) shown
// beside the main window.
#pragma once

#include <windows.h>

class workbench_presenter;

// Shows the presenter's current inspection in a window owned by `owner`; false when there is
// none to show. Returns without waiting for the window to close.
bool inspect_window_show(HWND owner, workbench_presenter& presenter);
