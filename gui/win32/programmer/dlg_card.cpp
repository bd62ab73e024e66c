// The adapter dialog: fills the list box from the adapter list and stores the chosen line.
#include "dlg_card.h"

#include <string>

#include "adapter_list.h"
#include "resource_ids.h"

namespace {

// A text of the capture library as UTF-16: UTF-8 where it is valid UTF-8 (Npcap in UTF-8 mode,
// the simulated segment), else the system's ANSI code page.
std::wstring widened(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    UINT code_page = CP_UTF8;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        code_page = CP_ACP;
        length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                     0);
    }
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// A line of the list: the description first, since Npcap's device names (\Device\NPF_{GUID})
// all look alike and the list box cuts what does not fit; the name after it tells two adapters
// of the same model apart.
std::wstring line_text(const adapter_entry& entry) {
    std::wstring line =
        widened(entry.description[0] != '\0' ? entry.description : NO_DESCRIPTION_TEXT);
    line += L" \u2014 ";
    line += widened(entry.name);
    return line;
}

void OnInitDialog(HWND dialog) {
    const HWND list = GetDlgItem(dialog, IDC_LIST_ADAPTERS);
    const adapter_list_ptr adapters(enumerate_adapters());
    for (const adapter_entry* entry = adapters.get(); entry != nullptr; entry = entry->next) {
        const std::wstring line = line_text(*entry);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    // The dialog opens with no line selected.
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

// The list box draws its focus frame on a line without selecting it when the keyboard brings
// the focus in; OK and Enter would then do nothing while a line is plainly marked.
void select_marked_line(HWND list) {
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count <= 0 || SendMessageW(list, LB_GETCURSEL, 0, 0) != LB_ERR) {
        return;
    }
    const LRESULT caret = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(caret >= 0 && caret < count ? caret : 0),
                 0);
}

void OnChooseAdapter(HWND dialog, dlg_card_result& result) {
    const HWND list = GetDlgItem(dialog, IDC_LIST_ADAPTERS);
    if (SendMessageW(list, LB_GETCOUNT, 0, 0) > 0) {
        const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (selected == LB_ERR) {
            return;  // nothing chosen yet: the dialog stays open
        }
        result.m_nSelected = static_cast<int>(selected);
        result.m_bChosen = true;
    }
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK dlg_card_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* result = reinterpret_cast<dlg_card_result*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        OnInitDialog(dialog);
        return TRUE;  // the first tab stop, OK, takes the focus
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        const int code = HIWORD(wparam);
        if (id == IDOK && (code == BN_CLICKED || lparam == 0)) {
            OnChooseAdapter(dialog, *result);
            return TRUE;
        }
        if (id == IDC_LIST_ADAPTERS && code == LBN_DBLCLK) {
            OnChooseAdapter(dialog, *result);
            return TRUE;
        }
        if (id == IDC_LIST_ADAPTERS && code == LBN_SETFOCUS) {
            select_marked_line(reinterpret_cast<HWND>(lparam));
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);  // Esc or the close box: no line is stored
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

dlg_card_result run_dlg_card(HINSTANCE instance, HWND owner) {
    dlg_card_result result;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_DLG_CARD), owner, dlg_card_proc,
                    reinterpret_cast<LPARAM>(&result));
    return result;
}
