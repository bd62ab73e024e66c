// The Windows log control: SetWindowTextA on the log box, the PeekMessageA pump, the progress bar.
#include "win_log_control.h"

#include <commctrl.h>

void pump_thread_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        const BOOL result = GetMessageA(&message, nullptr, 0, 0);
        if (result == 0) {
            // WM_QUIT: the job is not stopped by it, and the request must not be lost.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (result == -1) {
            continue;  // retrieval failed: nothing to dispatch
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void win_log_control::set_text(const std::string& text) {
    SetWindowTextA(m_edit, text.c_str());
    // The verdict is the last line; a log longer than the box would otherwise hide it.
    const LRESULT length = SendMessageA(m_edit, WM_GETTEXTLENGTH, 0, 0);
    SendMessageA(m_edit, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageA(m_edit, EM_SCROLLCARET, 0, 0);
    // Long lines do not wrap; the start of each line is the part worth seeing.
    SendMessageA(m_edit, WM_HSCROLL, SB_LEFT, 0);
}

void win_log_control::pump_pending_messages() {
    pump_thread_messages();
}

void win_log_control::show_progress(job_stage /*stage*/, int32_t done_bytes, int32_t total_bytes) {
    if (m_progress == nullptr) {
        return;
    }
    // An empty stage shows as complete rather than as an empty bar.
    const int32_t range = total_bytes > 0 ? total_bytes : 1;
    SendMessageA(m_progress, PBM_SETRANGE32, 0, range);
    SendMessageA(m_progress, PBM_SETPOS, static_cast<WPARAM>(total_bytes > 0 ? done_bytes : 1), 0);
    // The bar appears with the job's first stage; the window hides it when the job ends.
    ShowWindow(m_progress, SW_SHOWNA);
}
