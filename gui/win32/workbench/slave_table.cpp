// The slave table's list view: columns, rows from the presenter, the progress cells.
#include "slave_table.h"

#include <algorithm>

#include "wide_text.h"
#include "workbench_table.h"

namespace {

// The Progress cell's width in pixels at 96 DPI: room for "writing 100%" beside its bar.
constexpr int PROGRESS_WIDTH_96 = 150;
// The baseline for MulDiv scaling. At 144 DPI the 150-pixel Progress width becomes 150 * 144 / 96
// = 225 pixels.
constexpr int DPI_96 = 96;
// Room around a column title (the header's margins and sort arrow), at 96 DPI.
constexpr int TITLE_PADDING_96 = 18;
// The bar's fill: a calm green that black text stays readable on.
constexpr COLORREF BAR_FILL = RGB(0x9c, 0xd6, 0x8c);
constexpr COLORREF BAR_FRAME = RGB(0x70, 0x70, 0x70);

// The same presenter text serves draw_progress, which sets it as the cell's own text, and
// custom_draw, which draws it over the bar.
std::wstring progress_text(const workbench_row& row) {
    return wide_of(workbench_cell_text(row, WORKBENCH_PROGRESS));
}

// Takes the text by value so that a writable buffer can be handed to the list view. The buffer
// lives until the call has returned.
void set_text(HWND list, int item, int column, std::wstring text) {
    ListView_SetItemText(list, item, column, text.data());
}

}  // namespace

// Creates the report view at zero size; layout moves it later. Each column starts 60 pixels wide
// until fit_columns measures the texts. List view column c is presenter column c, so
// WORKBENCH_PROGRESS and WORKBENCH_RESULT index the list view directly.
slave_table::slave_table(HWND parent, int id, HINSTANCE instance) {
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
                            0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            instance, nullptr);
    ListView_SetExtendedListViewStyle(
        list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_GRIDLINES | LVS_EX_LABELTIP);
    for (int c = 0; c < WORKBENCH_COLUMNS; ++c) {
        LVCOLUMNW col = {};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = LVCFMT_LEFT;
        std::wstring title = wide_of(workbench_column_title(c));
        col.pszText = title.data();
        col.cx = 60;
        ListView_InsertColumn(list_, c, &col);
    }
}

void slave_table::draw_rows(const std::vector<workbench_row>& rows) {
    // changing_ stays raised for the whole redraw. The window then ignores the LVN_ITEMCHANGED
    // notifications that the inserts, deletes and selection changes below send, so they are not
    // handed back to the presenter as the user's choices.
    changing_ = true;
    // With redraw off, the many cell updates do not each repaint. The view is redrawn once at the
    // end.
    SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    const int count = static_cast<int>(rows.size());
    // Items are rebuilt only when the row count differs. With an equal count, the existing items
    // are kept and overwritten below.
    if (ListView_GetItemCount(list_) != count) {
        ListView_DeleteAllItems(list_);
        for (int r = 0; r < count; ++r) {
            LVITEMW item = {};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = r;
            item.pszText = const_cast<wchar_t*>(L"");
            item.lParam = rows[static_cast<size_t>(r)].position;
            ListView_InsertItem(list_, &item);
        }
    }
    for (int r = 0; r < count; ++r) {
        const workbench_row& row = rows[static_cast<size_t>(r)];
        LVITEMW item = {};
        // lParam is written again on every pass, because a reused item may now stand for a
        // different slave position.
        item.mask = LVIF_PARAM;
        item.iItem = r;
        item.lParam = row.position;
        ListView_SetItem(list_, &item);
        for (int c = 0; c < WORKBENCH_COLUMNS; ++c)
            set_text(list_, r, c, wide_of(workbench_cell_text(row, c)));
        // The state mask limits the change to the selection bit, so the focus stays where it is.
        ListView_SetItemState(list_, r, row.selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
    SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list_, nullptr, TRUE);
    changing_ = false;
}

// Only text changes here, never selection, so changing_ is not raised. The loop stops at the
// smaller of the item count and the row count, so a rows vector of another length than the list
// stays in range.
void slave_table::draw_progress(const std::vector<workbench_row>& rows) {
    const int count = ListView_GetItemCount(list_);
    for (int r = 0; r < count && r < static_cast<int>(rows.size()); ++r) {
        const workbench_row& row = rows[static_cast<size_t>(r)];
        if (row.active && row.total_bytes != 0)
            set_text(list_, r, WORKBENCH_PROGRESS, progress_text(row));
    }
}

// Progress gets a fixed scaled width; every other column autosizes to its contents. Each column is
// then widened to its title plus padding if needed. For example, at 192 DPI the padding is 18 *
// 192 / 96 = 36 pixels.
void slave_table::fit_columns(UINT dpi) {
    for (int c = 0; c < WORKBENCH_COLUMNS; ++c) {
        if (c == WORKBENCH_PROGRESS)
            ListView_SetColumnWidth(list_, c, MulDiv(PROGRESS_WIDTH_96, static_cast<int>(dpi), DPI_96));
        else
            ListView_SetColumnWidth(list_, c, LVSCW_AUTOSIZE);
        // Never narrower than the title: an empty column still says what it holds.
        const int title = ListView_GetStringWidth(list_, wide_of(workbench_column_title(c)).c_str()) + MulDiv(TITLE_PADDING_96, static_cast<int>(dpi), DPI_96);
        if (ListView_GetColumnWidth(list_, c) < title)
            ListView_SetColumnWidth(list_, c, title);
    }
    // Records the Result column's fitted width before stretching, so that stretch_last_column
    // never makes it narrower than its texts need.
    result_width_ = ListView_GetColumnWidth(list_, WORKBENCH_RESULT);
    stretch_last_column();
}

// Runs after fit_columns and on every layout. The loop sums every column but the last, and the
// width left over goes to WORKBENCH_RESULT. For example, an 800-pixel client with 600 pixels used
// gives Result max(200, result_width_). When the space is short, Result keeps result_width_.
void slave_table::stretch_last_column() {
    RECT client = {};
    GetClientRect(list_, &client);
    int used = 0;
    for (int c = 0; c + 1 < WORKBENCH_COLUMNS; ++c)
        used += ListView_GetColumnWidth(list_, c);
    const int rest = client.right - client.left - used;
    ListView_SetColumnWidth(list_, WORKBENCH_RESULT, std::max(rest, result_width_));
}

// Gives back the item's lParam, which draw_rows sets to the row's slave position. A negative index
// or a failed lookup gives 0.
int slave_table::position_of(int item) const {
    LVITEMW lv = {};
    lv.mask = LVIF_PARAM;
    lv.iItem = item;
    if (item < 0 || !ListView_GetItem(list_, &lv))
        return 0;
    return static_cast<int>(lv.lParam);
}

// The focused item comes first because it is the keyboard's current row even when it is not
// selected. When neither a focused nor a selected item exists, -1 reaches position_of, which gives
// 0.
int slave_table::current_position() const {
    int item = ListView_GetNextItem(list_, -1, LVNI_FOCUSED);
    if (item < 0)
        item = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
    return position_of(item);
}

// The focus is set only when no item holds it yet. The mask touches only LVIS_FOCUSED, so
// selection bits stay as they are. changing_ hides the LVN_ITEMCHANGED this causes.
void slave_table::focus_first_row() {
    SetFocus(list_);
    if (ListView_GetItemCount(list_) > 0 && ListView_GetNextItem(list_, -1, LVNI_FOCUSED) < 0) {
        changing_ = true;
        ListView_SetItemState(list_, 0, LVIS_FOCUSED, LVIS_FOCUSED);
        changing_ = false;
    }
}

// Each stage asks for the next: prepaint asks for item notifications, and item prepaint asks for
// subitem ones. Only at the subitem stage is the Progress cell of an active row with a byte total
// painted; every other cell is drawn by default.
LRESULT slave_table::custom_draw(NMLVCUSTOMDRAW& draw, const std::vector<workbench_row>& rows) const {
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            // dwItemSpec is the item index. It matches the index in rows because draw_rows inserts
            // the rows in order.
            const size_t item = static_cast<size_t>(draw.nmcd.dwItemSpec);
            if (draw.iSubItem != WORKBENCH_PROGRESS || item >= rows.size())
                return CDRF_DODEFAULT;
            const workbench_row& row = rows[item];
            if (!row.active || row.total_bytes == 0)
                return CDRF_DODEFAULT;
            // Paints the window background over the whole cell, then a bar inset by 2 pixels,
            // filled in proportion to the percent. For example, a 100-pixel bar at 37% fills 37
            // pixels.
            RECT cell = {};
            ListView_GetSubItemRect(list_, static_cast<int>(item), WORKBENCH_PROGRESS, LVIR_BOUNDS, &cell);
            const HDC dc = draw.nmcd.hdc;
            FillRect(dc, &cell, GetSysColorBrush(COLOR_WINDOW));
            RECT bar = cell;
            InflateRect(&bar, -2, -2);
            RECT filled = bar;
            filled.right = bar.left + MulDiv(bar.right - bar.left, workbench_row_percent(row), 100);
            // Each brush is made and deleted for every cell painted.
            const HBRUSH fill = CreateSolidBrush(BAR_FILL);
            FillRect(dc, &filled, fill);
            DeleteObject(fill);
            const HBRUSH frame = CreateSolidBrush(BAR_FRAME);
            FrameRect(dc, &bar, frame);
            DeleteObject(frame);
            std::wstring text = progress_text(row);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bar,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            // CDRF_SKIPDEFAULT keeps the list view from drawing the cell's plain text over the
            // bar.
            return CDRF_SKIPDEFAULT;
        }
    }
    return CDRF_DODEFAULT;
}
