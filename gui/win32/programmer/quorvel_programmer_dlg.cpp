// The main window's dialog procedure: icon, minimised painting, "...", "Write EEprom", and the
// guards that keep a second job, Exit and "..." out while a job pumps the window's messages.
#include "quorvel_programmer_dlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdio>
#include <memory>
#include <string>

#include "adapter_list.h"
#include "capture_device.h"
#include "dlg_card.h"
#include "programming_job.h"
#include "resource_ids.h"
#include "sim_backend.h"
#include "sim_setup.h"
#include "win_log_control.h"

namespace {

// The progress bar sits in the gap between the log box (ends at 243) and the buttons (start at
// 255), in dialog units.
constexpr RECT PROGRESS_RECT_DLU = {7, 245, 7 + 213, 245 + 8};
constexpr DWORD OPEN_FILE_FLAGS = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER;
constexpr DWORD PATH_CHARS_MAX = 32768;

struct main_window {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HICON m_hIcon = nullptr;  // icon resource 128; not released, as the process owns it
    HWND progress = nullptr;
    std::unique_ptr<win_log_control> log;
    bool job_running = false;
    HWND focus_before_job = nullptr;
    bool capture_library_reported = false;
};

std::string window_text(HWND control) {
    const int length = GetWindowTextLengthA(control);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

void OnInitDialog(main_window& state) {
    const HWND window = state.window;
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state.m_hIcon));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state.m_hIcon));

    // Not in the template, so the template stays as specified; created hidden, without a tab
    // stop, last in the z-order so that the tab order is the template's.
    RECT rect = PROGRESS_RECT_DLU;
    MapDialogRect(window, &rect);
    state.progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, rect.left, rect.top,
                                     rect.right - rect.left, rect.bottom - rect.top, window,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESS_JOB)),
                                     state.instance, nullptr);
    state.log = std::make_unique<win_log_control>(GetDlgItem(window, IDC_EDIT_LOG), state.progress);
}

// Paints the icon of the minimised window; false leaves the painting to the dialog's default.
bool OnPaint(main_window& state) {
    const HWND window = state.window;
    if (!IsIconic(window)) {
        return false;
    }
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    SendMessageA(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int icon_width = GetSystemMetrics(SM_CXICON);
    const int icon_height = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(window, &client);
    // Signed division truncating toward zero: a client narrower than the icon gives 0, not -1.
    const int x = (client.right - client.left - icon_width + 1) / 2;
    const int y = (client.bottom - client.top - icon_height + 1) / 2;
    DrawIcon(dc, x, y, state.m_hIcon);
    EndPaint(window, &paint);
    return true;
}

void OnBrowseFile(main_window& state) {
    if (state.job_running) {
        return;
    }
    std::string path(PATH_CHARS_MAX, '\0');
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = state.window;
    dialog.lpstrFilter = "Binary Files (*.bin)\0*.bin\0";
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = PATH_CHARS_MAX;
    dialog.lpstrDefExt = "bin";
    dialog.Flags = OPEN_FILE_FLAGS;
    if (!GetOpenFileNameA(&dialog)) {
        return;  // cancelled: the earlier path stays
    }
    path.resize(path.find('\0'));
    SetDlgItemTextA(state.window, IDC_EDIT_FILE, path.c_str());
}

void set_job_controls_enabled(const main_window& state, bool enabled) {
    for (const int id : {IDC_WRITE_EEPROM, IDC_BROWSE_FILE, IDCANCEL}) {
        EnableWindow(GetDlgItem(state.window, id), enabled ? TRUE : FALSE);
    }
}

void begin_job(main_window& state) {
    state.job_running = true;
    state.focus_before_job = GetFocus();
    set_job_controls_enabled(state, false);
    SendMessageA(state.progress, PBM_SETPOS, 0, 0);  // shown by the log control with the write
}

void end_job(main_window& state) {
    ShowWindow(state.progress, SW_HIDE);
    set_job_controls_enabled(state, true);
    state.job_running = false;
    // Disabling the pressed button took the keyboard focus away; give it back.
    if (state.focus_before_job != nullptr && IsWindow(state.focus_before_job)) {
        SendMessageA(state.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(state.focus_before_job),
                     TRUE);
    }
    state.focus_before_job = nullptr;
}

// The device name at `position` of a fresh enumeration; false when the list has become shorter.
bool adapter_name_at(int position, std::string& name) {
    const adapter_list_ptr adapters(enumerate_adapters());
    int index = 0;
    for (const adapter_entry* entry = adapters.get(); entry != nullptr;
         entry = entry->next, ++index) {
        if (index == position) {
            name = entry->name;
            return true;
        }
    }
    return false;
}

void OnWriteEeprom(main_window& state) {
    if (state.job_running) {
        return;  // a press dispatched by the job's own pump: one job at a time
    }
    // Without Npcap the list holds no adapter of the machine, and the reason would go unseen
    // (standard error); said once per run, since it lasts.
    std::string capture_error;
    if (!state.capture_library_reported && !capture_library_available(capture_error)) {
        state.capture_library_reported = true;
        const std::string text =
            capture_error + "\r\n\r\nThe simulated segment (--simulate) works without it.";
        MessageBoxA(state.window, text.c_str(), "Quorvel Programmer", MB_OK | MB_ICONWARNING);
    }
    const dlg_card_result card = run_dlg_card(state.instance, state.window);
    // Only a chosen line starts a job: Esc, the close box, or OK on an empty list choose nothing.
    if (!card.m_bChosen) {
        return;
    }
    std::string adapter_name;
    if (!adapter_name_at(card.m_nSelected, adapter_name)) {
        return;  // the chosen adapter has gone since the dialog listed it
    }
    const std::string path = window_text(GetDlgItem(state.window, IDC_EDIT_FILE));
    if (path.empty() || adapter_name.empty()) {
        return;
    }
    begin_job(state);
    job_outcome outcome;
    job_adapter_use adapter_use;
    adapter_use.program = "quorvel-programmer";
    run_programming_job(adapter_name.c_str(), path.c_str(), *state.log, outcome, adapter_use);
    end_job(state);
    // Another program held the adapter: the log says it could not be opened, this says why.
    if (!adapter_use.in_use.empty()) {
        std::fprintf(stderr, "quorvel-programmer: %s\n", adapter_use.in_use.c_str());
        MessageBoxA(state.window, adapter_use.in_use.c_str(), "Adapter in use",
                    MB_OK | MB_ICONWARNING);
    }
    // The job's log keeps its own texts for an adapter it cannot open; a simulated adapter with
    // a bad option is also named, with the options there are, and one that could not save its
    // EEPROMs when the job closed it says what was lost.
    std::string sim_error;
    if (sim_adapter_name(adapter_name) && sim_check_adapter_name(adapter_name, sim_error))
        sim_error = programming_job_close_error();
    if (!sim_error.empty()) {
        MessageBoxA(state.window, sim_error.c_str(), "Simulated segment", MB_OK | MB_ICONWARNING);
    }
}

INT_PTR CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<main_window*>(GetWindowLongPtrA(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(window, DWLP_USER, lparam);
        state = reinterpret_cast<main_window*>(lparam);
        state->window = window;
        OnInitDialog(*state);
        return TRUE;  // the first tab stop, Exit, takes the focus
    case WM_PAINT:
        return OnPaint(*state) ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(state->m_hIcon);
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDC_WRITE_EEPROM:
            if (HIWORD(wparam) == BN_CLICKED) {
                OnWriteEeprom(*state);
            }
            return TRUE;
        case IDC_BROWSE_FILE:
            if (HIWORD(wparam) == BN_CLICKED) {
                OnBrowseFile(*state);
            }
            return TRUE;
        case IDCANCEL:
            // Exit and Esc end the window, except while a job runs.
            if (!state->job_running) {
                EndDialog(window, IDCANCEL);
            }
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        // A close request from the window manager acts like Exit, and is ignored during a job.
        if (!state->job_running) {
            EndDialog(window, IDCANCEL);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void run_main_window(HINSTANCE instance) {
    main_window state;
    state.instance = instance;
    state.m_hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME));
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_QUORVEL_PROGRAMMER_DIALOG), nullptr,
                    main_window_proc, reinterpret_cast<LPARAM>(&state));
}
