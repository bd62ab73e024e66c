// The hex view: lines from the inspect model, painted off screen and only those in sight.
#include "hex_view.h"

#include <windowsx.h>

#include <algorithm>
#include <string>

#include "inspect_model.h"

namespace {

constexpr wchar_t CLASS_NAME[] = L"QuorvelHexView";
constexpr COLORREF DIFFERS_TEXT = RGB(0xC0, 0x00, 0x00);
// Lines moved per wheel notch. One notch up (+120) gives notches = 1 and moves top 3 lines up;
// -240 moves it 6 lines down.
constexpr int WHEEL_LINES = 3;

// Per-window state, owned through GWLP_USERDATA from WM_NCCREATE to WM_NCDESTROY.
struct hex_view_state {
    hex_view_data data;
    HFONT font = nullptr;
    // Used until WM_SETFONT measures a real font.
    int char_width = 8;
    int line_height = 16;
    // The index of the first hex line drawn. scroll_to keeps it between 0 and the line count minus
    // one page.
    size_t top = 0;
    bool has_selection = false;
    // selection_first and selection_last are byte offsets, and both ends are inclusive.
    // has_selection decides whether they are used at all.
    size_t selection_first = 0;  // bytes
    size_t selection_last = 0;
    bool focused = false;
};

hex_view_state* state_of(HWND view) {
    return reinterpret_cast<hex_view_state*>(GetWindowLongPtrW(view, GWLP_USERDATA));
}

COLORREF colour_ref(inspect_rgb rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// With no bytes there are zero lines, so painting draws nothing and scrolling stays at 0.
size_t line_count(const hex_view_state& s) {
    return s.data.bytes ? inspect_hex_line_count(s.data.bytes->size()) : 0;
}

size_t visible_lines(HWND view, const hex_view_state& s) {
    RECT client = {};
    GetClientRect(view, &client);
    // Only whole lines count, and at least one. With a height of 50 and lines of 16 this gives 3;
    // a client 10 pixels high gives 1, so a page step always moves.
    return static_cast<size_t>(std::max<LONG>(1, (client.bottom - client.top) / s.line_height));
}

void update_scroll_bar(HWND view, hex_view_state& s) {
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    // SIF_DISABLENOSCROLL keeps the bar shown but disabled when everything fits, instead of hiding
    // it and changing the client width.
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    const size_t lines = line_count(s);
    info.nMin = 0;
    // With 100 lines the range is 0 to 99, and nPage, the visible line count, sets the thumb size
    // and the last reachable position.
    info.nMax = lines ? static_cast<int>(lines - 1) : 0;
    info.nPage = static_cast<UINT>(visible_lines(view, s));
    info.nPos = static_cast<int>(s.top);
    SetScrollInfo(view, SB_VERT, &info, TRUE);
}

// Takes a signed value so that steps such as top - page can go below 0 before clamping. With 100
// lines and 20 visible, last_top is 80, so -3 gives 0 and 150 gives 80.
void scroll_to(HWND view, hex_view_state& s, long long top) {
    const long long lines = static_cast<long long>(line_count(s));
    const long long last_top = std::max(0LL, lines - static_cast<long long>(visible_lines(view, s)));
    const size_t clamped = static_cast<size_t>(std::clamp(top, 0LL, last_top));
    if (clamped == s.top)
        return;
    s.top = clamped;
    update_scroll_bar(view, s);
    InvalidateRect(view, nullptr, FALSE);
}

// Measures the selected font, or ANSI_FIXED_FONT if none is set, the same fallback paint uses.
// Every column position assumes a fixed-pitch font.
void measure_font(HWND view, hex_view_state& s) {
    const HDC dc = GetDC(view);
    const HGDIOBJ old = SelectObject(dc, s.font ? s.font : GetStockObject(ANSI_FIXED_FONT));
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(view, dc);
    // Both values are at least 1; visible_lines divides by line_height.
    s.char_width = std::max<LONG>(1, metrics.tmAveCharWidth);
    s.line_height = std::max<LONG>(1, metrics.tmHeight + metrics.tmExternalLeading);
}

void fill(HDC dc, const RECT& rect, COLORREF colour) {
    SetDCBrushColor(dc, colour);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void paint(HWND view, hex_view_state& s) {
    PAINTSTRUCT ps;
    const HDC screen = BeginPaint(view, &ps);
    RECT client = {};
    GetClientRect(view, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // A zero-sized view paints nothing but still validates its update region through EndPaint.
    if (width <= 0 || height <= 0) {
        EndPaint(view, &ps);
        return;
    }
    // Off screen first: no flicker while the thumb is dragged through 2048 lines.
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
    const HGDIOBJ old_font = SelectObject(dc, s.font ? s.font : GetStockObject(ANSI_FIXED_FONT));
    fill(dc, client, GetSysColor(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF highlight_text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    const int cw = s.char_width;
    const int margin = cw / 2;
    // Static, so a reference that outlives each call is at hand when the data carry no regions.
    static const std::vector<workbench_region> no_regions;
    const size_t lines = line_count(s);
    // Stops after the last line, or when a row's top reaches the client height. A row that is only
    // partly visible is still drawn.
    for (size_t line = s.top, row = 0; line < lines && static_cast<int>(row) * s.line_height < height;
         ++line, ++row) {
        const inspect_hex_line hl =
            inspect_hex_line_at(*s.data.bytes, s.data.regions ? *s.data.regions : no_regions, line,
                                s.data.other);
        const int y = static_cast<int>(row) * s.line_height;
        SetTextColor(dc, text);
        TextOutA(dc, margin, y, hl.text.c_str(), 4);  // the word address
        for (const inspect_hex_cell& cell : hl.cells) {
            const bool selected = s.has_selection && cell.byte >= s.selection_first &&
                                  cell.byte <= s.selection_last;
            const COLORREF back = selected ? highlight : colour_ref(cell.background);
            // Columns are character indexes into the line's text, so one value places both the
            // text taken from the string and its pixel position.
            const int hex_x = margin + static_cast<int>(cell.column) * cw;
            const int text_x = margin + static_cast<int>(cell.text_column) * cw;
            // The background runs from half a character before the two digits to half a character
            // after them. With cw 8 that is hex_x - 4 to hex_x + 20.
            const RECT hex_cell = {hex_x - cw / 2, y, hex_x + 2 * cw + (cw + 1) / 2,
                                   y + s.line_height};
            const RECT text_cell = {text_x, y, text_x + cw, y + s.line_height};
            fill(dc, hex_cell, back);
            fill(dc, text_cell, back);
            // A differing byte is framed too: red text alone would vanish in the highlight.
            if (cell.differs) {
                SetDCBrushColor(dc, DIFFERS_TEXT);
                FrameRect(dc, &hex_cell, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
                FrameRect(dc, &text_cell, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
            }
            // Selection takes priority over the red of a differing byte; the frame drawn above
            // still marks the difference.
            SetTextColor(dc, selected ? highlight_text : cell.differs ? DIFFERS_TEXT : text);
            TextOutA(dc, hex_x, y, hl.text.c_str() + cell.column, 2);
            TextOutA(dc, text_x, y, hl.text.c_str() + cell.text_column, 1);
        }
    }
    // The focus rectangle is drawn last and spans the whole client area, so it sits on top of the
    // cell backgrounds.
    if (s.focused) {
        RECT frame = client;
        DrawFocusRect(dc, &frame);
    }
    // One copy to the screen; the stock font and the original bitmap are selected back into the DC
    // before the bitmap and DC are deleted.
    BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EndPaint(view, &ps);
}

LRESULT CALLBACK hex_view_proc(HWND view, UINT message, WPARAM wparam, LPARAM lparam) {
    hex_view_state* s = state_of(view);
    switch (message) {
        // Falls through to DefWindowProcW, which lets creation go on. Messages before WM_NCCREATE
        // or after WM_NCDESTROY find no state, hence the null checks.
        case WM_NCCREATE:
            SetWindowLongPtrW(view, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(new hex_view_state()));
            break;
        // The state is deleted and the pointer cleared, so a later message sees null rather than
        // freed memory.
        case WM_NCDESTROY:
            delete s;
            SetWindowLongPtrW(view, GWLP_USERDATA, 0);
            break;
        // A new font changes the line height and with it the page size, so the scroll bar is
        // recomputed at once.
        case WM_SETFONT:
            if (s) {
                s->font = reinterpret_cast<HFONT>(wparam);
                measure_font(view, *s);
                update_scroll_bar(view, *s);
                // The low word of lparam is WM_SETFONT's redraw flag.
                if (LOWORD(lparam))
                    InvalidateRect(view, nullptr, FALSE);
            }
            return 0;
        case WM_GETFONT:
            return s ? reinterpret_cast<LRESULT>(s->font) : 0;
        // The bar is updated first because scroll_to refreshes it only when top changes. Then the
        // current top is clamped again, since a taller view lowers the last possible top.
        case WM_SIZE:
            if (s) {
                update_scroll_bar(view, *s);
                scroll_to(view, *s, static_cast<long long>(s->top));
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the paint covers everything
        case WM_PAINT:
            if (s) {
                paint(view, *s);
                return 0;
            }
            break;
        case WM_VSCROLL:
            if (s) {
                // Line and page steps compute an unclamped target and leave the limits to
                // scroll_to.
                const long long top = static_cast<long long>(s->top);
                const long long page = static_cast<long long>(visible_lines(view, *s));
                switch (LOWORD(wparam)) {
                    case SB_LINEUP: scroll_to(view, *s, top - 1); break;
                    case SB_LINEDOWN: scroll_to(view, *s, top + 1); break;
                    case SB_PAGEUP: scroll_to(view, *s, top - page); break;
                    case SB_PAGEDOWN: scroll_to(view, *s, top + page); break;
                    case SB_TOP: scroll_to(view, *s, 0); break;
                    // The line count is beyond any valid top, so scroll_to clamps it to the last
                    // full page.
                    case SB_BOTTOM: scroll_to(view, *s, static_cast<long long>(line_count(*s))); break;
                    case SB_THUMBTRACK:
                    case SB_THUMBPOSITION: {
                        // The 32-bit position: HIWORD(wparam) holds only 16 bits.
                        SCROLLINFO info = {};
                        info.cbSize = sizeof info;
                        info.fMask = SIF_TRACKPOS;
                        GetScrollInfo(view, SB_VERT, &info);
                        // The tracked position is used both while dragging and at the drop;
                        // scroll_to clamps it.
                        scroll_to(view, *s, info.nTrackPos);
                        break;
                    }
                    default: break;
                }
            }
            return 0;
        case WM_MOUSEWHEEL:
            if (s) {
                // Integer division by WHEEL_DELTA, so a delta smaller than one notch scrolls
                // nothing. A positive delta (wheel away from the user) lowers top.
                const int notches = GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA;
                scroll_to(view, *s, static_cast<long long>(s->top) - notches * WHEEL_LINES);
            }
            return 0;
        case WM_GETDLGCODE:
            // Asks the dialog manager to pass arrow keys to the view instead of using them to move
            // the focus.
            return DLGC_WANTARROWS;
        case WM_KEYDOWN:
            if (s) {
                const long long top = static_cast<long long>(s->top);
                const long long page = static_cast<long long>(visible_lines(view, *s));
                switch (wparam) {
                    case VK_UP: scroll_to(view, *s, top - 1); return 0;
                    case VK_DOWN: scroll_to(view, *s, top + 1); return 0;
                    case VK_PRIOR: scroll_to(view, *s, top - page); return 0;
                    case VK_NEXT: scroll_to(view, *s, top + page); return 0;
                    case VK_HOME: scroll_to(view, *s, 0); return 0;
                    case VK_END: scroll_to(view, *s, static_cast<long long>(line_count(*s))); return 0;
                    // Tab and Esc are passed to the parent as the same WM_KEYDOWN, so the parent
                    // decides what they do.
                    case VK_TAB:
                    case VK_ESCAPE:
                        SendMessageW(GetParent(view), WM_KEYDOWN, wparam, lparam);
                        return 0;
                    default: break;
                }
            }
            break;
        // A click only takes the focus; selection comes from hex_view_show_words and not from the
        // mouse.
        case WM_LBUTTONDOWN:
            SetFocus(view);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (s) {
                // Focus decides whether the focus rectangle is drawn, so each change repaints the
                // view.
                s->focused = message == WM_SETFOCUS;
                InvalidateRect(view, nullptr, FALSE);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(view, message, wparam, lparam);
}

}  // namespace

// A class already registered for this instance counts as success. No background brush is set,
// because paint fills the whole client area.
bool hex_view_register(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    if (GetClassInfoExW(instance, CLASS_NAME, &wc))
        return true;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hex_view_proc;
    wc.hInstance = instance;
    // The I-beam cursor marks the area as text.
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
    wc.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&wc) != 0;
}

// Created with zero size, a client edge, a vertical scroll bar and a tab stop; the parent places
// it later.
HWND hex_view_create(HWND parent, int id, HINSTANCE instance) {
    return CreateWindowExW(WS_EX_CLIENTEDGE, CLASS_NAME, L"",
                           WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

void hex_view_set_data(HWND view, const hex_view_data& data) {
    hex_view_state* s = state_of(view);
    if (!s)
        return;
    // New data start at the top with no selection, and the scroll range is rebuilt from the new
    // line count.
    s->data = data;
    s->top = 0;
    s->has_selection = false;
    update_scroll_bar(view, *s);
    InvalidateRect(view, nullptr, FALSE);
}

void hex_view_show_words(HWND view, uint32_t first_word, uint32_t last_word) {
    hex_view_state* s = state_of(view);
    if (!s)
        return;
    s->has_selection = true;
    // Each word is two bytes, and the range is inclusive. Words 3 to 5 select bytes 6 to 11.
    s->selection_first = static_cast<size_t>(first_word) * 2;
    s->selection_last = static_cast<size_t>(last_word) * 2 + 1;
    const size_t first_line = inspect_hex_line_of_word(first_word);
    const size_t last_line = inspect_hex_line_of_word(last_word);
    const size_t visible = visible_lines(view, *s);
    // Already in sight: stay; else the first line on top.
    if (first_line < s->top || last_line >= s->top + visible)
        scroll_to(view, *s, static_cast<long long>(first_line));
    InvalidateRect(view, nullptr, FALSE);
}

// Gives 0 for a window without state, the same as a view at its first line.
size_t hex_view_top_line(HWND view) {
    const hex_view_state* s = state_of(view);
    return s ? s->top : 0;
}
