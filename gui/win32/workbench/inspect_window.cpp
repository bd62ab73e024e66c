// The Inspect window: a tree view, hex views and map bars over copies of the inspections, so that
// the presenter may go on to the next operation while the window stays open.
#include "inspect_window.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "eeprom_map_bar.h"
#include "hex_view.h"
#include "inspect_model.h"
#include "workbench_presenter.h"

namespace {

// The class is registered once per process: register_classes asks GetClassInfoExW for this name
// first and registers it only when that fails.
constexpr wchar_t CLASS_NAME[] = L"QuorvelInspectWindow";
// This value and the three below it are turned into the window's pixels by scaled(). At 144 dpi
// this margin becomes 12 pixels.
constexpr int MARGIN = 8;         // pixels at 96 dpi
constexpr int MAP_HEIGHT = 28;    // pixels at 96 dpi
constexpr int WIDTH_ONE = 1000;   // pixels at 96 dpi, one image
constexpr int WIDTH_TWO = 1500;   // two images side by side
constexpr int HEIGHT = 620;
// Converted to a pixel height in make_mono_font. At 96 dpi that is 9 × 96 / 72 = 12 pixels; at 144
// dpi it is 18.
constexpr int MONO_POINTS = 9;
constexpr UINT DPI_DEFAULT = 96;

// Holds its own copy of an inspection. The hex view and the map keep pointers into
// inspection.image.bytes and inspection.regions. Each side lives behind a unique_ptr, so its
// address does not move when sides grows.
struct side {
    workbench_inspection inspection;
    HWND hex = nullptr;
    HWND map = nullptr;
};

// Allocated in open_window and handed to CreateWindowExW as the create parameter. WM_NCCREATE
// stores it in GWLP_USERDATA, and WM_NCDESTROY deletes it together with both fonts.
struct window_state {
    std::vector<std::unique_ptr<side>> sides;  // one, or two side by side
    // Each tree item's lParam is an index into this vector. choose_region and TVN_SELCHANGEDW read
    // it back.
    std::vector<inspect_tree_node> nodes;      // the tree of the first side
    HWND tree = nullptr;
    HFONT mono = nullptr;
    HFONT ui = nullptr;
    UINT dpi = DPI_DEFAULT;
    // Set by apply_fonts and never less than 1. layout uses it to make the hex views as wide as
    // their lines.
    int mono_width = 8;  // the fixed font's character width
    // Saved when the window is deactivated and given the focus back on reactivation. Tab and the
    // tree's NM_SETFOCUS also update it.
    HWND last_focus = nullptr;
};

// Returns null before WM_NCCREATE has stored the state and after WM_NCDESTROY has cleared it, so
// each handler checks for null.
window_state* state_of(HWND window) {
    return reinterpret_cast<window_state*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The first call passes a null buffer to measure the length in UTF-16 units; the second call fills
// the string. If the conversion fails, n is 0 and the result is empty. An empty input returns at
// once.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The window's DPI where Windows tells it per window (10 1607 and later), else the screen's.
UINT dpi_of(HWND window) {
    using get_dpi_for_window = UINT(WINAPI*)(HWND);
    // Looked up once per process. It stays null where user32 has no such export, and then the
    // screen's DPI is used.
    static const auto get = reinterpret_cast<get_dpi_for_window>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get && window) {
        // A zero result, for example for a bad handle, falls through to the screen's DPI.
        if (const UINT dpi = get(window))
            return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : DPI_DEFAULT;
}

// MulDiv rounds to the nearest pixel: 8 pixels at 120 dpi gives 10, and at 144 dpi gives 12.
int scaled(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), DPI_DEFAULT); }

// A fixed-pitch font: the info text's columns and the hex view's line up in it.
HFONT make_mono_font(UINT dpi) {
    // The negative height asks for that character height rather than that cell height. For
    // example, -MulDiv(9, 96, 72) is -12.
    const int height = -MulDiv(MONO_POINTS, static_cast<int>(dpi), 72);
    // The faces are tried in order, and the first one that really comes out fixed-pitch wins. Any
    // other font is deleted before the next try.
    for (const wchar_t* face : {L"Consolas", L"Courier New", L"Liberation Mono", L"DejaVu Sans Mono"}) {
        const HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, face);
        if (!font)
            continue;
        // The font mapper may give another face; keep it only where it is fixed-pitch
        // (TMPF_FIXED_PITCH set means variable pitch).
        const HDC dc = GetDC(nullptr);
        const HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        if (!(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH))
            return font;
        DeleteObject(font);
    }
    return nullptr;  // the controls fall back to the stock fixed font
}

HFONT make_ui_font(UINT dpi) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return nullptr;
    // The metrics are the system's DPI's: scaled to the window's.
    const int system_dpi = static_cast<int>(dpi_of(nullptr));
    // With a null window, dpi_of goes straight to the screen's DPI. For example, a message font of
    // -12 at 96 dpi becomes -18 for a 144 dpi window.
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), system_dpi);
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// Runs when the window opens and on WM_DPICHANGED. It rebuilds both fonts at s.dpi, measures the
// fixed font for layout, and hands the fonts to the tree, the hex views and the maps. It must run
// before layout, which reads mono_width.
void apply_fonts(window_state& s) {
    if (s.mono)
        DeleteObject(s.mono);
    if (s.ui)
        DeleteObject(s.ui);
    s.mono = make_mono_font(s.dpi);
    s.ui = make_ui_font(s.dpi);
    // The stock font is not owned here, so s.mono stays null and the stock font is never deleted.
    const HFONT mono = s.mono ? s.mono : static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT));
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, mono);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // tmAveCharWidth is the column width of a fixed-pitch font. The clamp keeps mono_width at
    // least 1.
    s.mono_width = std::max<int>(1, metrics.tmAveCharWidth);
    SendMessageW(s.tree, WM_SETFONT, reinterpret_cast<WPARAM>(mono), TRUE);
    for (const auto& side : s.sides) {
        SendMessageW(side->hex, WM_SETFONT, reinterpret_cast<WPARAM>(mono), TRUE);
        SendMessageW(side->map, WM_SETFONT, reinterpret_cast<WPARAM>(s.ui), TRUE);
    }
}

// Called on WM_SIZE, on a DPI change and once at open. For one side at 96 dpi: the map sits at y =
// 8, then y becomes 8 + 28 + 4 = 40, plus 4 gives 44. The tree and hex view are then client height
// - 52 tall.
void layout(HWND window, window_state& s) {
    RECT client = {};
    GetClientRect(window, &client);
    const int m = scaled(MARGIN, s.dpi);
    const int map_height = scaled(MAP_HEIGHT, s.dpi);
    const int width = std::max<int>(0, client.right - 2 * m);
    const int count = static_cast<int>(s.sides.size());
    // The maps one above the other across the whole width; below them the tree and the hex views.
    int y = m;
    for (const auto& side : s.sides) {
        MoveWindow(side->map, m, y, width, map_height, TRUE);
        y += map_height + m / 2;
    }
    y += m / 2;
    const int height = std::max<int>(0, client.bottom - y - m);
    // The hex views as wide as their lines (where the window allows), the tree the rest.
    const int hex_needed = static_cast<int>(INSPECT_HEX_COLUMNS + 1) * s.mono_width +
                           GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXEDGE);
    // The tree takes what the hex views leave, but never less than a quarter of the width. For
    // width 984, one side and hex_needed 600: the tree gets 984 - 608 = 376, and the hex view gets
    // (984 - 376 - 8) / 1 = 600. For width 600: the tree gets 150, and the hex view gets 442.
    const int tree_width = std::max(width - count * (hex_needed + m), width * 25 / 100);
    MoveWindow(s.tree, m, y, tree_width, height, TRUE);
    const int hex_width = count ? (width - tree_width - count * m) / count : 0;
    int x = m + tree_width + m;
    for (const auto& side : s.sides) {
        // Clamped so that a very narrow window gives zero-width views, never negative widths.
        MoveWindow(side->hex, x, y, std::max(0, hex_width), height, TRUE);
        x += hex_width + m;
    }
}

// Requires each node's parent index to be smaller than its own. Otherwise items[parent] has not
// been filled yet when the child is inserted.
void fill_tree(window_state& s) {
    std::vector<HTREEITEM> items(s.nodes.size(), nullptr);
    for (size_t k = 0; k < s.nodes.size(); ++k) {
        const inspect_tree_node& node = s.nodes[k];
        std::wstring text = wide(node.text);
        TVINSERTSTRUCTW insert = {};
        insert.hParent = node.parent >= 0 ? items[static_cast<size_t>(node.parent)] : TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        insert.item.pszText = text.data();
        // The node's index, not a pointer, so the tree refers back into s.nodes.
        insert.item.lParam = static_cast<LPARAM>(k);
        items[k] = reinterpret_cast<HTREEITEM>(
            SendMessageW(s.tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    }
    // Expanding happens only after every item is inserted, so each expanded node already has its
    // children.
    for (size_t k = 0; k < s.nodes.size(); ++k) {
        if (s.nodes[k].expanded && items[k])
            TreeView_Expand(s.tree, items[k], TVE_EXPAND);
    }
    // Selecting the first item raises TVN_SELCHANGEDW, which shows that node's words in the hex
    // views.
    if (!items.empty() && items[0])
        TreeView_SelectItem(s.tree, items[0]);
}

// Shows words in every hex view and marks their region in every map.
void show_words(window_state& s, uint32_t first, uint32_t last) {
    // Each side is checked against its own word count, because the two images may differ in
    // length. A side whose image ends before first is left as it is.
    for (const auto& side : s.sides) {
        if (first >= side->inspection.image.word_count())
            continue;
        hex_view_show_words(side->hex, first, last);
        // Words are two bytes each, so word 5 starts at byte 10. size_t{first} widens the value
        // before doubling, so a large word number cannot overflow.
        eeprom_map_bar_mark(side->map,
                            inspect_region_at_byte(side->inspection.regions, size_t{first} * 2));
    }
}

// A region of a map chosen: its node in the tree where it has one (the header, a category),
// which then shows its words; else its words alone.
void choose_region(window_state& s, const side& from, size_t region) {
    // A region index out of range is ignored.
    if (region >= from.inspection.regions.size())
        return;
    const workbench_region& r = from.inspection.regions[region];
    // Only the first side's map can find a tree node, because the tree is built from the first
    // side.
    if (&from == s.sides.front().get()) {
        // The header's and the categories' nodes lie at the first two levels.
        const auto matches = [&](HTREEITEM item) {
            TVITEMW tv = {};
            tv.mask = TVIF_PARAM;
            tv.hItem = item;
            TreeView_GetItem(s.tree, &tv);
            const inspect_tree_node& node = s.nodes[static_cast<size_t>(tv.lParam)];
            return node.first_word == r.first_word && node.last_word == r.last_word;
        };
        for (HTREEITEM top = TreeView_GetRoot(s.tree); top; top = TreeView_GetNextSibling(s.tree, top)) {
            // A top-level node is preferred over its children. Only the first two levels are
            // searched.
            HTREEITEM found = matches(top) ? top : nullptr;
            for (HTREEITEM child = TreeView_GetChild(s.tree, top); child && !found;
                 child = TreeView_GetNextSibling(s.tree, child)) {
                if (matches(child))
                    found = child;
            }
            if (found) {
                // Selecting the node raises TVN_SELCHANGEDW, and that shows the words, so there is
                // no direct call here.
                TreeView_SelectItem(s.tree, found);
                TreeView_EnsureVisible(s.tree, found);
                return;
            }
        }
    }
    // Reached for the second side's map, or when no node at the first two levels spans exactly
    // this region.
    show_words(s, r.first_word, r.last_word);
}

// Tab and Shift+Tab go round the tree and the hex views.
void move_focus(window_state& s, bool back) {
    // The Tab order is the tree, then the left hex view, then the right one.
    std::vector<HWND> order = {s.tree};
    for (const auto& side : s.sides)
        order.push_back(side->hex);
    const HWND focus = GetFocus();
    size_t at = 0;
    while (at < order.size() && order[at] != focus)
        ++at;
    const size_t n = order.size();
    // When the focus is in none of these controls, the tree gets it. With two sides, Tab from the
    // right hex view gives (2 + 1) % 3 = 0, the tree; Shift+Tab from the tree gives (0 + 3 - 1) %
    // 3 = 2.
    const size_t next = at == n ? 0 : back ? (at + n - 1) % n : (at + 1) % n;
    SetFocus(order[next]);
    s.last_focus = order[next];
}

// Returns true when the key was used. Keys other than Esc and Tab are left to the caller.
bool handle_key(HWND window, window_state& s, WPARAM key) {
    if (key == VK_ESCAPE) {
        // Posted: the control that reported the key must not be destroyed while it handles it.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return true;
    }
    if (key == VK_TAB) {
        // GetKeyState sets the high bit while Shift is down, which makes the value negative.
        move_focus(s, GetKeyState(VK_SHIFT) < 0);
        return true;
    }
    return false;
}

LRESULT CALLBACK inspect_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    window_state* s = state_of(window);
    switch (message) {
        // The create parameter is first available here. It is stored before any other handler
        // calls state_of. The break lets DefWindowProcW return TRUE so creation goes on.
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        // Clearing the pointer keeps any later message from reaching the freed state. The copied
        // inspections, which the hex views and maps point into, go with it.
        case WM_NCDESTROY:
            if (s) {
                if (s->mono)
                    DeleteObject(s->mono);
                if (s->ui)
                    DeleteObject(s->ui);
                delete s;
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            }
            break;
        case WM_SIZE:
            if (s)
                layout(window, *s);
            return 0;
        case WM_DPICHANGED:
            if (s) {
                // The new DPI is in the high word. The fonts are rebuilt before the move because
                // layout depends on mono_width.
                s->dpi = HIWORD(wparam);
                apply_fonts(*s);
                const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
                SetWindowPos(window, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                // A layout pass for the case where the suggested rectangle keeps the size, which
                // sends no WM_SIZE.
                layout(window, *s);
            }
            return 0;
        case WM_ACTIVATE:
            // The control that had the keyboard gets it back when the window is active again.
            if (s && LOWORD(wparam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus && IsChild(window, focus))
                    s->last_focus = focus;
            } else if (s) {
                SetFocus(s->last_focus ? s->last_focus : s->tree);
            }
            return 0;
        // Keys that handle_key does not use go on to DefWindowProcW.
        case WM_KEYDOWN:  // from the hex views
            if (s && handle_key(window, *s, wparam))
                return 0;
            break;
        case WM_COMMAND:
            // A map bar reports a choice through WM_COMMAND, with the bar's handle in lparam. That
            // handle tells which side it belongs to.
            if (s && HIWORD(wparam) == EEPROM_MAP_BAR_CHOSEN) {
                const HWND bar = reinterpret_cast<HWND>(lparam);
                for (const auto& side : s->sides) {
                    if (side->map == bar) {
                        if (const auto region = eeprom_map_bar_chosen(bar))
                            choose_region(*s, *side, *region);
                    }
                }
                return 0;
            }
            break;
        case WM_NOTIFY:
            if (s) {
                const auto* header = reinterpret_cast<const NMHDR*>(lparam);
                if (header->hwndFrom == s->tree && header->code == TVN_SELCHANGEDW) {
                    const auto* change = reinterpret_cast<const NMTREEVIEWW*>(lparam);
                    const size_t k = static_cast<size_t>(change->itemNew.lParam);
                    // A node without words, where first_word is empty, leaves the hex views and
                    // maps as they are.
                    if (k < s->nodes.size() && s->nodes[k].first_word)
                        show_words(*s, *s->nodes[k].first_word, s->nodes[k].last_word);
                    return 0;
                }
                if (header->hwndFrom == s->tree && header->code == TVN_KEYDOWN) {
                    const auto* key = reinterpret_cast<const NMTVKEYDOWN*>(lparam);
                    // A nonzero return keeps the tree from also using Esc or Tab for its
                    // incremental search.
                    return handle_key(window, *s, key->wVKey) ? 1 : 0;
                }
                // Not returned: the notification still reaches DefWindowProcW.
                if (header->hwndFrom == s->tree && header->code == NM_SETFOCUS)
                    s->last_focus = s->tree;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool register_classes(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    if (!GetClassInfoExW(instance, CLASS_NAME, &wc)) {
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = inspect_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // The system-colour brush convention: a colour index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        // The program's icon (resource 1 by the resource script's convention), where it has one.
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.lpszClassName = CLASS_NAME;
        if (!RegisterClassExW(&wc))
            return false;
    }
    // Also makes sure the hex view's and the map bar's classes are registered.
    return hex_view_register(instance) && eeprom_map_bar_register(instance);
}

// Each inspection is copied into its own side, so the window no longer depends on the caller's
// objects once this returns.
bool open_window(HWND owner, const std::wstring& title,
                 std::vector<const workbench_inspection*> inspections) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (inspections.empty() || !register_classes(instance))
        return false;
    INITCOMMONCONTROLSEX classes = {};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_TREEVIEW_CLASSES;
    InitCommonControlsEx(&classes);

    auto* s = new window_state();
    for (const workbench_inspection* i : inspections) {
        auto one = std::make_unique<side>();
        one->inspection = *i;
        s->sides.push_back(std::move(one));
    }
    s->nodes = inspect_tree(s->sides.front()->inspection);
    // The owner's DPI sizes the window before it exists. It is read again from the window once
    // created, since the window may open on another monitor.
    s->dpi = dpi_of(owner);
    // No wider than the screen's work area.
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // For example, two images at 144 dpi ask for 2250 pixels, which a 1920-pixel work area clamps
    // to 1920.
    int width = scaled(inspections.size() == 1 ? WIDTH_ONE : WIDTH_TWO, s->dpi);
    if (work.right > work.left)
        width = std::min<int>(width, work.right - work.left);
    const HWND window = CreateWindowExW(
        0, CLASS_NAME, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
        CW_USEDEFAULT, width, scaled(HEIGHT, s->dpi), owner, nullptr, instance, s);
    if (!window) {
        delete s;
        return false;
    }
    s->dpi = dpi_of(window);
    s->tree = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASLINES | TVS_LINESATROOT |
                                  TVS_HASBUTTONS | TVS_SHOWSELALWAYS,
                              0, 0, 0, 0, window,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(INSPECT_TREE_ID)),
                              instance, nullptr);
    for (size_t k = 0; k < s->sides.size(); ++k) {
        side& one = *s->sides[k];
        one.map = eeprom_map_bar_create(window, INSPECT_MAP_ID + static_cast<int>(k), instance);
        one.hex = hex_view_create(window, INSPECT_HEX_ID + static_cast<int>(k), instance);
        // With two sides, each hex view compares its bytes against the other side's. With one side
        // there is nothing to compare.
        const side* other = s->sides.size() == 2 ? s->sides[1 - k].get() : nullptr;
        hex_view_set_data(one.hex, {&one.inspection.image.bytes, &one.inspection.regions,
                                    other ? &other->inspection.image.bytes : nullptr});
        eeprom_map_bar_set(one.map, &one.inspection.regions, one.inspection.image.word_count());
    }
    // The order matters: fonts first for mono_width, then layout, then the tree. The tree's first
    // selection shows words in hex views that already hold their data.
    apply_fonts(*s);
    layout(window, *s);
    fill_tree(*s);
    ShowWindow(window, SW_SHOW);
    SetFocus(s->tree);
    s->last_focus = s->tree;
    return true;
}

}  // namespace

bool inspect_window_show(HWND owner, workbench_presenter& presenter) {
    const workbench_inspection* inspection = presenter.inspection();
    // When the presenter has no inspection, no window is made.
    if (!inspection)
        return false;
    // The window's title is the Qt window's: "Inspect SOURCE".
    return open_window(owner, L"Inspect " + wide(inspection->source), {inspection});
}

bool inspect_window_show_side_by_side(HWND owner, const workbench_inspection& left,
                                      const workbench_inspection& right) {
    // The left image becomes the first side, which builds the tree and takes the lower control
    // ids.
    return open_window(owner, L"Inspect " + wide(left.source) + L" beside " + wide(right.source),
                       {&left, &right});
}
