// Test helper beside quorvel-workbench.exe under Wine: waits for the workbench's main window and
// prints its log pane's text, or waits until that text holds a given line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const wchar_t* CAPTION = L"Quorvel Workbench";
constexpr int LOG_ID = 1105;
constexpr UINT SEND_TIMEOUT_MS = 2000;
constexpr DWORD POLL_MS = 100;

HWND wait_for_window(ULONGLONG end) {
    for (;;) {
        const HWND window = FindWindowW(nullptr, CAPTION);
        if (window != nullptr && IsWindowVisible(window))
            return window;
        if (GetTickCount64() >= end)
            return nullptr;
        Sleep(POLL_MS);
    }
}

// The log pane's text as UTF-8, its lines ended by "\n".
bool log_text(HWND window, std::string& text) {
    const HWND log = GetDlgItem(window, LOG_ID);
    DWORD_PTR length = 0;
    if (log == nullptr ||
        !SendMessageTimeoutW(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &length))
        return false;
    std::wstring wide(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(log, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(wide.data()),
                             SMTO_NORMAL, SEND_TIMEOUT_MS, &copied))
        return false;
    wide.resize(copied);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    text.assign(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            bytes, nullptr, nullptr);
    std::string lines;
    for (char c : text)
        if (c != '\r')
            lines.push_back(c);
    text = lines + "\n";
    return true;
}

}  // namespace

// workbench_probe log TIMEOUT           prints the log
// workbench_probe wait TIMEOUT TEXT...  exits 0 once every TEXT is in the log (1 at the timeout),
//                                       then prints the log
int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "log") != 0 && std::strcmp(argv[1], "wait") != 0)) {
        std::fprintf(stderr, "usage: workbench_probe log|wait TIMEOUT_SECONDS [TEXT...]\n");
        return 64;
    }
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::atoi(argv[2])) * 1000;
    const HWND window = wait_for_window(end);
    if (window == nullptr) {
        std::printf("no window \"Quorvel Workbench\"\n");
        return 1;
    }
    std::string text;
    bool found = false;
    do {
        found = log_text(window, text);
        for (int i = 3; found && i < argc; ++i)
            found = text.find(argv[i]) != std::string::npos;
        if (found || std::strcmp(argv[1], "log") == 0)
            break;
        Sleep(POLL_MS);
    } while (GetTickCount64() < end);
    std::fputs(text.c_str(), stdout);
    return found ? 0 : 1;
}
