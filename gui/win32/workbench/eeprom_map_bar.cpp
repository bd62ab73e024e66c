// The EEPROM map bar: segments from the inspect model, painted off screen.
#include "eeprom_map_bar.h"

#include <windowsx.h>

#include <string>

#include "inspect_model.h"

namespace {

constexpr wchar_t CLASS_NAME[] = L"QuorvelEepromMapBar";

// Per-window state, created at WM_NCCREATE and deleted at WM_NCDESTROY; the window's GWLP_USERDATA
// points to it.
struct bar_state {
    // Not owned: eeprom_map_bar_set stores the caller's pointer, and null means nothing is drawn.
    const std::vector<workbench_region>* regions = nullptr;
    size_t words = 0;
    // An index into the regions list that is drawn with a frame; chosen is the index of the region
    // hit by the last left click.
    std::optional<size_t> marked;
    std::optional<size_t> chosen;
    HFONT font = nullptr;
};

bar_state* state_of(HWND bar) {
    return reinterpret_cast<bar_state*>(GetWindowLongPtrW(bar, GWLP_USERDATA));
}

// Segments are recomputed from the current client width on each call, so painting and hit-testing
// always use the same layout. Without regions the list is empty, which paints a plain face and
// makes every click miss.
std::vector<inspect_bar_segment> segments_of(HWND bar, const bar_state& s) {
    RECT client = {};
    GetClientRect(bar, &client);
    if (!s.regions)
        return {};
    return inspect_bar_segments(*s.regions, s.words, client.right - client.left);
}

void paint(HWND bar, bar_state& s) {
    PAINTSTRUCT ps;
    const HDC screen = BeginPaint(bar, &ps);
    RECT client = {};
    GetClientRect(bar, &client);
    // The client rectangle from GetClientRect starts at 0,0, so right and bottom are the width and
    // height.
    const int width = client.right;
    const int height = client.bottom;
    // A zero-sized bar skips the off-screen drawing, but BeginPaint and EndPaint still run, so the
    // update region is validated.
    if (width > 0 && height > 0) {
        const HDC dc = CreateCompatibleDC(screen);
        const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        const HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
        const HGDIOBJ old_font =
            SelectObject(dc, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
        // The DC brush colour first fills the background with the button face, then is reset to
        // each segment's own colour.
        SetDCBrushColor(dc, GetSysColor(COLOR_BTNFACE));
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        const HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
        for (const inspect_bar_segment& segment : segments_of(bar, s)) {
            RECT r = {segment.x0, 0, segment.x1, height};
            const inspect_rgb c = segment.colour;
            // The model's colour is 0xRRGGBB, while a COLORREF stores red in the low byte. For
            // example, 0x336699 is unpacked into RGB(0x33, 0x66, 0x99).
            SetDCBrushColor(dc, RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
            SetDCPenColor(dc, RGB(0x60, 0x60, 0x60));
            Rectangle(dc, r.left, r.top, r.right, r.bottom);
            // The name where at least its first letters fit.
            RECT text = {r.left + 3, r.top, r.right - 3, r.bottom};
            // The text box is the segment minus 3 pixels on each side. A segment 18 pixels wide
            // leaves 12, which is not more than 12, so it gets no label.
            if (text.right - text.left > 12) {
                const std::wstring label(segment.label.begin(), segment.label.end());
                DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text,
                          DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
            }
            // The frame is drawn after the fill and the label, so it stays on top of both.
            if (s.marked == segment.region) {
                SetDCPenColor(dc, RGB(0, 0, 0));
                const HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
                // Three nested rectangles with the null brush draw a 3-pixel black border inside
                // the segment without covering its fill.
                for (int inset = 0; inset < 3; ++inset)
                    Rectangle(dc, r.left + inset, inset, r.right - inset, height - inset);
                SelectObject(dc, old_brush);
            }
        }
        // The pen is restored before the copy, and the font and bitmap after it, so each stock
        // object goes back before the bitmap and DC are deleted.
        SelectObject(dc, old_pen);
        BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
        SelectObject(dc, old_font);
        SelectObject(dc, old_bitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    EndPaint(bar, &ps);
}

LRESULT CALLBACK bar_proc(HWND bar, UINT message, WPARAM wparam, LPARAM lparam) {
    bar_state* s = state_of(bar);
    switch (message) {
        // Falls through to DefWindowProcW, which lets creation go on. Messages that arrive before
        // WM_NCCREATE or after WM_NCDESTROY find no state, hence the null checks below.
        case WM_NCCREATE:
            SetWindowLongPtrW(bar, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new bar_state()));
            break;
        case WM_NCDESTROY:
            delete s;
            SetWindowLongPtrW(bar, GWLP_USERDATA, 0);
            break;
        // The font is only stored, not measured, and there is no repaint here; it is used at the
        // next WM_PAINT.
        case WM_SETFONT:
            if (s)
                s->font = reinterpret_cast<HFONT>(wparam);
            return 0;
        // Segment widths depend on the client width, so any resize needs a full repaint.
        case WM_SIZE:
            InvalidateRect(bar, nullptr, FALSE);
            return 0;
        // Claims the background as erased, because paint fills the whole client area itself.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            if (s) {
                paint(bar, *s);
                return 0;
            }
            break;
        // A click outside every segment sets chosen to none and sends nothing. A hit sends
        // WM_COMMAND with EEPROM_MAP_BAR_CHOSEN synchronously, so the parent can read
        // eeprom_map_bar_chosen while it handles it.
        case WM_LBUTTONDOWN:
            if (s) {
                s->chosen = inspect_bar_region_at(segments_of(bar, *s), GET_X_LPARAM(lparam));
                if (s->chosen)
                    SendMessageW(GetParent(bar), WM_COMMAND,
                                 MAKEWPARAM(GetDlgCtrlID(bar), EEPROM_MAP_BAR_CHOSEN),
                                 reinterpret_cast<LPARAM>(bar));
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(bar, message, wparam, lparam);
}

}  // namespace

// A class already registered for this instance counts as success, so repeated calls are harmless.
bool eeprom_map_bar_register(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    if (GetClassInfoExW(instance, CLASS_NAME, &wc))
        return true;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = bar_proc;
    wc.hInstance = instance;
    // No background brush is set, because WM_ERASEBKGND is swallowed and paint covers the whole
    // client area.
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND));
    wc.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&wc) != 0;
}

// Created with zero size; the bar shows nothing until the parent gives it a position and size.
HWND eeprom_map_bar_create(HWND parent, int id, HINSTANCE instance) {
    return CreateWindowExW(0, CLASS_NAME, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

void eeprom_map_bar_set(HWND bar, const std::vector<workbench_region>* regions, size_t words) {
    if (bar_state* s = state_of(bar)) {
        s->regions = regions;
        s->words = words;
        // Any earlier mark is an index into the previous list, so it is cleared. The chosen index
        // is left as it was.
        s->marked.reset();
        InvalidateRect(bar, nullptr, FALSE);
    }
}

// Passing none removes the frame; each call repaints the whole bar.
void eeprom_map_bar_mark(HWND bar, std::optional<size_t> region) {
    if (bar_state* s = state_of(bar)) {
        s->marked = region;
        InvalidateRect(bar, nullptr, FALSE);
    }
}

// Gives none for a window without state, and otherwise the result of the last click, hit or miss.
std::optional<size_t> eeprom_map_bar_chosen(HWND bar) {
    const bar_state* s = state_of(bar);
    return s ? s->chosen : std::nullopt;
}
