// Test helper beside quorvel-programmer.exe under Wine: finds the main window and reports its
// caption, its client area against template 102's size in the dialog font's base units, and,
// while a job runs, whether the progress bar showed and the log's final text.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* CAPTION = "Quorvel Programmer";
constexpr int TEMPLATE_WIDTH_DLU = 227;
constexpr int TEMPLATE_HEIGHT_DLU = 303;
constexpr int LOG_ID = 1003;
constexpr int PROGRESS_ID = 1004;
constexpr DWORD POLL_MS = 10;
constexpr UINT SEND_TIMEOUT_MS = 2000;
constexpr const char* JOB_END = "End, close socket.";

HWND wait_for_window(DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        const HWND window = FindWindowA(nullptr, CAPTION);
        if (window != nullptr && IsWindowVisible(window)) {
            return window;
        }
        if (GetTickCount64() >= end) {
            return nullptr;
        }
        Sleep(50);
    }
}

// The base units of "MS Shell Dlg" 8 pt on this screen, measured the way dialogs measure them:
// the average width of the 52 Latin letters, rounded, and the character height.
SIZE dialog_font_base_units() {
    const HDC screen = GetDC(nullptr);
    const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    const HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, "MS Shell Dlg");
    const HGDIOBJ old = SelectObject(screen, font);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent = {};
    GetTextExtentPoint32A(screen, letters, 52, &extent);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(screen, &metrics);
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    return SIZE{(extent.cx / 26 + 1) / 2, metrics.tmHeight};
}

int geometry(HWND window) {
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    RECT client = {};
    GetClientRect(window, &client);
    const SIZE units = dialog_font_base_units();
    std::printf("caption=%s\n", caption);
    std::printf("client=%ld %ld\n", client.right - client.left, client.bottom - client.top);
    std::printf("units=%ld %ld\n", units.cx, units.cy);
    std::printf("expected=%d %d\n", MulDiv(TEMPLATE_WIDTH_DLU, units.cx, 4),
                MulDiv(TEMPLATE_HEIGHT_DLU, units.cy, 8));
    return 0;
}

// The log box's text; the window answers only between the job's words, hence the timeout.
bool log_text(HWND window, std::string& text) {
    const HWND log = GetDlgItem(window, LOG_ID);
    DWORD_PTR length = 0;
    if (log == nullptr ||
        !SendMessageTimeoutA(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &length)) {
        return false;
    }
    std::string buffer(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(log, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_NORMAL, SEND_TIMEOUT_MS, &copied)) {
        return false;
    }
    buffer.resize(copied);
    text = buffer;
    return true;
}

// Polls until the log ends with the job's closing line: was the progress bar ever visible?
int watch(HWND window, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    bool progress_seen = false;
    std::string text;
    bool ended = false;
    while (GetTickCount64() < end) {
        const HWND progress = GetDlgItem(window, PROGRESS_ID);
        if (progress != nullptr && IsWindowVisible(progress)) {
            progress_seen = true;
        }
        if (log_text(window, text) && text.find(JOB_END) != std::string::npos) {
            ended = true;
            break;
        }
        Sleep(POLL_MS);
    }
    const HWND progress = GetDlgItem(window, PROGRESS_ID);
    std::printf("progress_seen=%d\n", progress_seen ? 1 : 0);
    std::printf("progress_visible_after=%d\n",
                progress != nullptr && IsWindowVisible(progress) ? 1 : 0);
    std::printf("job_ended=%d\n", ended ? 1 : 0);
    std::printf("log:\n%s\n", text.c_str());
    return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "geometry") != 0 && std::strcmp(argv[1], "watch") != 0)) {
        std::fprintf(stderr, "usage: window_probe geometry|watch TIMEOUT_SECONDS\n");
        return 64;
    }
    const DWORD timeout_ms = static_cast<DWORD>(std::atoi(argv[2])) * 1000;
    const HWND window = wait_for_window(timeout_ms);
    if (window == nullptr) {
        std::printf("no window \"%s\"\n", CAPTION);
        return 1;
    }
    return std::strcmp(argv[1], "geometry") == 0 ? geometry(window) : watch(window, timeout_ms);
}
