// "Select Network Interface": the modal adapter dialog of template 129.
#pragma once

#include <windows.h>

struct dlg_card_result {
    int m_nSelected = 0;     // position of the chosen line, from 0
    bool m_bChosen = false;  // a line was chosen with OK, Enter or a double-click
};

// Lists the adapters (one line per entry of a fresh enumeration, in its order) and returns the
// choice once the dialog has ended. Esc, the close box, and OK on an empty list choose nothing.
dlg_card_result run_dlg_card(HINSTANCE instance, HWND owner);
