// Test host of the Inspect window under Wine: inspects a file through the presenter and opens
// the window on it (two files: the second beside the first), then reports on standard output
// what the keyboard changed: the tree's chosen line and the hex view's top line. Ends with the
// window.
// Usage: inspect_window_host FILE [FILE2]
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <optional>
#include <string>

#include "inspect_window.h"
#include "workbench_presenter.h"

namespace {

// Message posted to the main thread by the presenter's wake callback. It has no window, so the
// loop below recognises it by a null hwnd and drains the presenter there.
constexpr UINT WAKE = WM_APP + 1;

// Reads the selected item's text into a 512-character buffer with TVM_GETITEMA; gives an empty
// string when nothing is selected.
std::string tree_selection(HWND tree) {
    const HTREEITEM item = TreeView_GetSelection(tree);
    if (!item)
        return {};
    char text[512] = {};
    TVITEMA tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
    return text;
}

// The hex view's vertical scroll position, taken as the line shown at the top.
size_t hex_top(HWND hex) {
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS | SIF_PAGE;
    GetScrollInfo(hex, SB_VERT, &info);
    return static_cast<size_t>(info.nPos);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: inspect_window_host FILE [FILE2]\n");
        return 64;
    }
    const DWORD thread = GetCurrentThreadId();
    memory_settings settings;
    // The wake callback posts to the thread id captured above, so drain() then runs on this
    // thread, where the window lives.
    workbench_presenter presenter(settings, [thread] { PostThreadMessageW(thread, WAKE, 0, 0); });
    std::optional<workbench_inspection> first;
    HWND window = nullptr;
    bool failed = false;
    // Marks a failure when a busy change leaves no operation running and no inspection. With two
    // files, the first inspection is copied and the second started, and the second's inspect
    // change opens both side by side.
    presenter.set_listener([&](workbench_change change) {
        if (change == workbench_change::busy && !presenter.busy() && !presenter.inspection())
            failed = true;
        if (change != workbench_change::inspect)
            return;
        if (argc == 3 && !first) {
            first = *presenter.inspection();
            presenter.inspect_file(argv[2]);
            return;
        }
        const bool shown = first ? inspect_window_show_side_by_side(nullptr, *first,
                                                                    *presenter.inspection())
                                 : inspect_window_show(nullptr, presenter);
        // The window is found by its class name. If it was not shown or cannot be found, the run
        // ends with the presenter's log.
        window = FindWindowW(L"QuorvelInspectWindow", nullptr);
        if (!shown || !window)
            failed = true;
    });
    if (!presenter.inspect_file(argv[1]))
        return 1;

    std::string shown_tree;
    size_t shown_top = SIZE_MAX;
    bool opened = false;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WAKE) {
            presenter.drain();
        } else {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (failed) {
            for (const std::string& line : presenter.log())
                std::fprintf(stderr, "%s\n", line.c_str());
            std::fprintf(stderr, "the inspect window did not open\n");
            return 1;
        }
        if (!window)
            continue;
        // Closing the window ends the loop; the run then prints closed and returns 0.
        if (!IsWindow(window))
            break;
        if (!opened) {
            opened = true;
            char title[512] = {};
            GetWindowTextA(window, title, sizeof title);
            std::printf("opened: %s\n", title);
            // Counts the hex views by control id: one for a single file, two side by side.
            std::printf("hex views: %d\n",
                        (GetDlgItem(window, INSPECT_HEX_ID) ? 1 : 0) +
                            (GetDlgItem(window, INSPECT_HEX_ID + 1) ? 1 : 0));
        }
        const std::string tree = tree_selection(GetDlgItem(window, INSPECT_TREE_ID));
        const HWND hex = GetDlgItem(window, INSPECT_HEX_ID);
        const size_t top = hex_top(hex);
        // Tree and hex lines are printed only when they change, so each keyboard step yields one
        // line.
        if (tree != shown_tree) {
            shown_tree = tree;
            std::printf("tree: %s\n", tree.c_str());
        }
        if (top != shown_top) {
            shown_top = top;
            SCROLLINFO info = {};
            info.cbSize = sizeof info;
            info.fMask = SIF_PAGE | SIF_RANGE;
            GetScrollInfo(hex, SB_VERT, &info);
            // nMax is the last line index, so nMax + 1 is the line count; nPage is the number of
            // lines in sight.
            std::printf("hex: top %zu of %d, %u in sight\n", top, info.nMax + 1, info.nPage);
        }
        // Flushed after each message so a reader of the pipe sees each change as it happens.
        std::fflush(stdout);
    }
    std::printf("closed\n");
    return 0;
}
