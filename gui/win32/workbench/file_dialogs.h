// The file dialogs of the workbench: open (one file or several), save, and a folder; UTF-8 paths
// outside, the W functions inside. A typed full path and Enter choose the file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct file_dialog_request {
    HWND owner = nullptr;
    std::wstring title;
    // Pairs of display text and pattern, as "SII images (*.bin;*.hex)", "*.bin;*.hex".
    std::vector<std::pair<std::wstring, std::wstring>> filters;
    std::string folder;  // where the dialog starts; empty: the system's choice
};

// Empty when the user cancelled.
std::string ask_open_file(const file_dialog_request& request);
std::vector<std::string> ask_open_files(const file_dialog_request& request);
std::string ask_save_file(const file_dialog_request& request);
std::string ask_folder(const file_dialog_request& request);
