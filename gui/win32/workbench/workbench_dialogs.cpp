// The workbench's dialogs from their templates in the resource script.
#include "workbench_dialogs.h"

#include <commctrl.h>

#include <algorithm>

#include "wide_text.h"
#include "workbench_resource_ids.h"

namespace {

// The second question that the force button asks. Only a Yes to it gives write_forced.
constexpr const wchar_t* FORCE_WARNING =
    L"The refusals above protect the slaves: an image of another device, a wrong checksum or an "
    L"image larger than the EEPROM can leave a slave that no longer starts. Plan the write with "
    L"them overridden?";
// The largest 16-bit unsigned value. It is checked on OK because the five-digit edit limit still
// lets 99999 through.
constexpr int ALIAS_MAX = 65535;

// Each dialog's state lives on the stack of its ask_ or show_ function. The pointer arrives as
// WM_INITDIALOG's lparam, is kept in DWLP_USER, and is read back for every message. Before
// WM_INITDIALOG the pointer is null, and the procedures dereference it only in WM_INITDIALOG and
// WM_COMMAND.
template <typename State>
State* state_of(HWND dialog, UINT message, LPARAM lparam) {
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// answer starts as cancel, so any way of closing that sets nothing reports cancel.
struct preview_state {
    const workbench_preview* preview = nullptr;
    preview_answer answer = preview_answer::cancel;
};

INT_PTR CALLBACK preview_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    preview_state* state = state_of<preview_state>(dialog, message, lparam);
    switch (message) {
        case WM_INITDIALOG: {
            const workbench_preview& preview = *state->preview;
            SetDlgItemTextW(dialog, IDC_PREVIEW_TEXT, preview_text(preview).c_str());
            const HWND write = GetDlgItem(dialog, IDOK);
            const HWND force = GetDlgItem(dialog, IDC_PREVIEW_FORCE);
            // The force button shows only when the preview is refused and the presenter allows
            // forcing it.
            if (!(preview.refused && preview.can_force))
                ShowWindow(force, SW_HIDE);
            if (!preview.writes) {
                // Nothing to write: Cancel is the default, and Enter ends the dialog.
                ShowWindow(write, SW_HIDE);
                // The hidden Write button loses its default style, and the default id moves to
                // Cancel, so Enter presses Cancel.
                SendMessageW(write, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
                SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
                SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
                SetFocus(GetDlgItem(dialog, IDCANCEL));
            } else {
                SetFocus(write);
            }
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDOK:
                    // An IDOK arriving while the preview writes nothing is swallowed, and the
                    // dialog stays open.
                    if (!state->preview->writes)
                        return TRUE;
                    state->answer = preview_answer::write;
                    EndDialog(dialog, IDOK);
                    return TRUE;
                case IDC_PREVIEW_FORCE:
                    // MB_DEFBUTTON2 makes No the default, so pressing Enter on the warning does
                    // not confirm the risk.
                    if (MessageBoxW(dialog, FORCE_WARNING, L"Write anyway",
                                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
                        state->answer = preview_answer::write_forced;
                        // The dialog's result code is not read by ask_preview; only state->answer
                        // matters, so ending with IDCANCEL still gives write_forced.
                        EndDialog(dialog, IDCANCEL);
                    }
                    return TRUE;
                case IDCANCEL:
                    state->answer = preview_answer::cancel;
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// alias stays empty unless OK is pressed with a valid number.
struct alias_state {
    int position = 0;
    std::optional<uint16_t> alias;
};

INT_PTR CALLBACK alias_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    alias_state* state = state_of<alias_state>(dialog, message, lparam);
    switch (message) {
        case WM_INITDIALOG:
            SetDlgItemTextW(
                dialog, IDC_ALIAS_PROMPT,
                (L"Station alias of slave " + std::to_wstring(state->position) + L":").c_str());
            // At most five digits. Selecting the whole text (0 to -1) lets typing replace it.
            SendDlgItemMessageW(dialog, IDC_ALIAS_VALUE, EM_LIMITTEXT, 5, 0);
            SendDlgItemMessageW(dialog, IDC_ALIAS_VALUE, EM_SETSEL, 0, -1);
            SetFocus(GetDlgItem(dialog, IDC_ALIAS_VALUE));
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                BOOL number = FALSE;
                // GetDlgItemInt, unsigned, sets number to FALSE for empty or non-numeric text. For
                // example, 70000 passes the parse but exceeds ALIAS_MAX; the warning shows and the
                // dialog stays open with the focus back on the edit.
                const UINT value = GetDlgItemInt(dialog, IDC_ALIAS_VALUE, &number, FALSE);
                if (!number || value > ALIAS_MAX) {
                    MessageBoxW(dialog, L"The station alias is a number from 0 to 65535.",
                                L"Set alias", MB_OK | MB_ICONWARNING);
                    SetFocus(GetDlgItem(dialog, IDC_ALIAS_VALUE));
                    return TRUE;
                }
                state->alias = static_cast<uint16_t>(value);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// Points to ask_backup's arguments, which outlive the modal dialog. chosen is an index into
// backups.
struct backup_state {
    const std::wstring* title = nullptr;
    const std::vector<backup_entry>* backups = nullptr;
    std::optional<size_t> chosen;
};

INT_PTR CALLBACK backup_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    backup_state* state = state_of<backup_state>(dialog, message, lparam);
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowTextW(dialog, state->title->c_str());
            const HWND list = GetDlgItem(dialog, IDC_RESTORE_LIST);
            // Measures the paths with the list box's own font selected into its DC. The old object
            // is put back before the DC is released.
            int widest = 0;
            const HDC dc = GetDC(list);
            const HGDIOBJ old =
                SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
            for (const backup_entry& b : *state->backups) {
                const std::wstring path = wide_of(b.path);
                SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
                SIZE extent = {};
                GetTextExtentPoint32W(dc, path.c_str(), static_cast<int>(path.size()), &extent);
                widest = std::max(widest, static_cast<int>(extent.cx));
            }
            SelectObject(dc, old);
            ReleaseDC(list, dc);
            // The horizontal extent is the widest path plus 8 pixels, so long paths can be
            // scrolled to their end.
            SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
            // Selects the first entry, so OK without a click picks it.
            SendMessageW(list, LB_SETCURSEL, 0, 0);
            SetFocus(list);
            return FALSE;
        }
        case WM_COMMAND: {
            const HWND list = GetDlgItem(dialog, IDC_RESTORE_LIST);
            // OK and a double-click on an entry both count as a choice.
            const bool chosen = LOWORD(wparam) == IDOK ||
                                (LOWORD(wparam) == IDC_RESTORE_LIST && HIWORD(wparam) == LBN_DBLCLK);
            if (chosen) {
                const LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
                // With nothing selected, LB_GETCURSEL gives LB_ERR. The dialog still ends with
                // IDOK, but chosen stays empty, and the caller treats that as cancelled.
                if (index != LB_ERR)
                    state->chosen = static_cast<size_t>(index);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
    }
    return FALSE;
}

struct doctor_state {
    const doctor_report* report = nullptr;
};

void add_column(HWND list, int index, const wchar_t* title, int width) {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(title);
    column.cx = width;
    ListView_InsertColumn(list, index, &column);
}

// Column 0 inserts a new item at row; other columns set texts on that item. Column 0 must
// therefore come first for each row, as doctor_proc does.
void set_cell(HWND list, int row, int column, const std::string& text) {
    std::wstring wide = wide_of(text);
    if (column == 0) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = wide.data();
        ListView_InsertItem(list, &item);
    } else {
        ListView_SetItemText(list, row, column, wide.data());
    }
}

INT_PTR CALLBACK doctor_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    doctor_state* state = state_of<doctor_state>(dialog, message, lparam);
    switch (message) {
        case WM_INITDIALOG: {
            const HWND list = GetDlgItem(dialog, IDC_DOCTOR_LIST);
            ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
            // Fixed starting widths. After filling, the first three columns autosize and Advice
            // keeps its 400 pixels.
            add_column(list, 0, L"Verdict", 60);
            add_column(list, 1, L"Check", 90);
            add_column(list, 2, L"Found", 260);
            add_column(list, 3, L"Advice", 400);
            int row = 0;
            for (const doctor_check& c : state->report->checks) {
                set_cell(list, row, 0, doctor_verdict_name(c.verdict));
                set_cell(list, row, 1, c.name);
                set_cell(list, row, 2, c.detail);
                set_cell(list, row, 3, c.advice);
                ++row;
            }
            // LVSCW_AUTOSIZE_USEHEADER fits each column to the wider of its contents and its
            // header.
            for (int column = 0; column < 3; ++column)
                ListView_SetColumnWidth(list, column, LVSCW_AUTOSIZE_USEHEADER);
            // Row 0 gets focus and selection, so the keyboard starts at the first check.
            ListView_SetItemState(list, 0, LVIS_FOCUSED | LVIS_SELECTED,
                                  LVIS_FOCUSED | LVIS_SELECTED);
            SetFocus(list);
            return FALSE;
        }
        case WM_COMMAND:
            // The report only shows checks, so OK and Cancel both just close it.
            if (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

}  // namespace

// Built in UTF-8 and converted once at the end. Each slave's status is its refusal, else its word
// count if it writes, else its note. For example, slave 2 writing 12 words with meanings a and b
// gives "Slave 2: 12 words change", then "what changes: a, b" on the next line.
std::wstring preview_text(const workbench_preview& preview) {
    std::string text = preview.title + "\r\n\r\n";
    if (!preview.backups)
        text += "Backups are turned off: nothing is backed up.\r\n\r\n";
    for (const workbench_preview_slave& s : preview.slaves) {
        text += "Slave " + std::to_string(s.position) + ": ";
        if (!s.refusal.empty())
            text += "refused: " + s.refusal;
        else if (s.writes)
            text += std::to_string(s.words) + " words change";
        else
            text += s.note;
        if (!s.meaning.empty()) {
            text += "\r\n    what changes: ";
            for (size_t i = 0; i < s.meaning.size(); ++i)
                text += (i ? ", " : "") + s.meaning[i];
        }
        if (!s.esi_device.empty())
            text += "\r\n    ESI device: " + s.esi_device;
        if (!s.backup_path.empty())
            text += "\r\n    backup: " + s.backup_path;
        if (!s.overridden.empty())
            text += "\r\n    overridden: " + s.overridden;
        text += "\r\n\r\n";
    }
    return wide_of(text);
}

// DialogBoxParamW runs the dialog modally, so the state on this stack outlives it. Its return
// value is not used; the answer is read from the state.
preview_answer ask_preview(HINSTANCE instance, HWND owner, const workbench_preview& preview) {
    preview_state state;
    state.preview = &preview;
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PREVIEW), owner, preview_proc,
                    reinterpret_cast<LPARAM>(&state));
    return state.answer;
}

// position only fills the prompt. The value comes from alias_state, which is empty unless OK
// accepted a number.
std::optional<uint16_t> ask_alias(HINSTANCE instance, HWND owner, int position) {
    alias_state state;
    state.position = position;
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ALIAS), owner, alias_proc,
                    reinterpret_cast<LPARAM>(&state));
    return state.alias;
}

// The returned index refers to the same backups vector the list was filled from, in its order.
std::optional<size_t> ask_backup(HINSTANCE instance, HWND owner, const std::wstring& title,
                                 const std::vector<backup_entry>& backups) {
    backup_state state;
    state.title = &title;
    state.backups = &backups;
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_RESTORE), owner, backup_proc,
                    reinterpret_cast<LPARAM>(&state));
    return state.chosen;
}

// Only shows the report. Nothing is read back after the dialog closes.
void show_doctor(HINSTANCE instance, HWND owner, const doctor_report& report) {
    doctor_state state;
    state.report = &report;
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_DOCTOR), owner, doctor_proc,
                    reinterpret_cast<LPARAM>(&state));
}
