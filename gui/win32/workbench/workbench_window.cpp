// The workbench's Win32 main window over its presenter.
#include "workbench_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "adapter_list.h"
#include "capture_device.h"
#include "file_dialogs.h"
#include "inspect_window.h"
#include "sim_backend.h"
#include "slave_table.h"
#include "wide_text.h"
#include "workbench_dialogs.h"
#include "workbench_presenter.h"
#include "workbench_resource_ids.h"

namespace {

// The class that create registers. TITLE is also the caption of the window's message boxes.
constexpr const wchar_t* WINDOW_CLASS = L"QuorvelWorkbench";
constexpr const wchar_t* TITLE = L"Quorvel Workbench";
// Private messages: the presenter's events wait (posted from any thread), and what the window
// shows after the message that caused it has returned.
constexpr UINT WM_APP_DRAIN = WM_APP + 1;
// Posted by changed() when a preview exists; show_preview then runs the modal preview dialog.
constexpr UINT WM_APP_PREVIEW = WM_APP + 2;
constexpr UINT WM_APP_INSPECT = WM_APP + 3;
constexpr UINT WM_APP_DOCTOR = WM_APP + 4;
constexpr UINT WM_APP_START = WM_APP + 5;
constexpr UINT WM_APP_COMPARE = WM_APP + 6;
constexpr UINT WM_APP_ALERT = WM_APP + 7;

// The baseline DPI that scaled() and dpi_of's last fallback use.
constexpr int DPI_96 = 96;
// Layout in pixels at 96 DPI.
constexpr int MARGIN = 8;
constexpr int ROW_HEIGHT = 24;
constexpr int LABEL_WIDTH = 56;
constexpr int ADAPTERS_WIDTH = 460;
constexpr int OVERALL_WIDTH = 220;
constexpr int CANCEL_WIDTH = 88;
constexpr int LOG_MIN_HEIGHT = 80;
constexpr int WINDOW_WIDTH = 1100;
constexpr int WINDOW_HEIGHT = 640;
constexpr int COMBO_DROP_HEIGHT = 240;
// The overall bar counts in thousandths. For example, 3 of 8 done sets 1000 * 3 / 8 = 375.
constexpr int OVERALL_RANGE = 1000;

// Each pair is a filter's display text and its pattern, handed on in dialog_request.
const std::vector<std::pair<std::wstring, std::wstring>> IMAGE_FILTERS = {
    {L"SII images (*.bin;*.hex)", L"*.bin;*.hex"}, {L"All files (*.*)", L"*.*"}};
const std::vector<std::pair<std::wstring, std::wstring>> ESI_FILTERS = {
    {L"ESI files (*.xml)", L"*.xml"}, {L"All files (*.*)", L"*.*"}};
const std::vector<std::pair<std::wstring, std::wstring>> LOG_FILTERS = {
    {L"Text files (*.txt;*.log)", L"*.txt;*.log"}, {L"All files (*.*)", L"*.*"}};

// Per-monitor DPI functions of Windows 10 1607 and later, looked up so that the program still
// starts where they are missing (the window then follows the system DPI).
using get_dpi_for_window_fn = UINT(WINAPI*)(HWND);
using system_parameters_for_dpi_fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

// GetModuleHandleW only looks the module up without loading it, and GetProcAddress gives null for
// a name that is not exported. In either case the caller falls back. The cast through void* turns
// the FARPROC into the typed pointer.
template <typename F>
F user32_function(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                  : nullptr;
}

// Uses the window's own DPI when the function exists and a window is given. Otherwise it uses the
// screen DC's LOGPIXELSY, and 96 if that gives nothing. The function pointer is looked up once, on
// the first call.
UINT dpi_of(HWND window) {
    static const auto get_dpi = user32_function<get_dpi_for_window_fn>("GetDpiForWindow");
    if (get_dpi && window) {
        const UINT dpi = get_dpi(window);
        if (dpi != 0)
            return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : DPI_96;
}

// The system's message font at `dpi`.
HFONT message_font(UINT dpi) {
    // The function is resolved once. With it, the metrics come already sized for dpi.
    static const auto for_dpi =
        user32_function<system_parameters_for_dpi_fn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (for_dpi && for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return CreateFontIndirectW(&metrics.lfMessageFont);
    // Without metrics, the stock GUI font is returned. apply_font and WM_DESTROY check for it
    // because a stock object is never deleted.
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const UINT system = dpi_of(nullptr);
    // The metrics are at the system DPI, so the height is rescaled. For example, an lfHeight of
    // -12 at a system DPI of 96 becomes -18 for a window at 144.
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(system));
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// Controls start at zero size, and layout places them. The id travels as the HMENU argument, as
// child windows take it.
HWND make_control(HWND parent, HINSTANCE instance, const wchar_t* kind, const wchar_t* text,
                  DWORD style, int id, DWORD ex_style = 0) {
    return CreateWindowExW(ex_style, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

// One object per run, living on run_workbench_window's stack. procedure finds it through
// GWLP_USERDATA.
class workbench_window {
  public:
    workbench_window(HINSTANCE instance, workbench_settings& settings,
                     const workbench_window_start& start)
        : instance_(instance), settings_(settings), start_(start) {}

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    bool create(int show);
    int run();

  private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void on_create();
    void on_start();
    void on_command(int id, int code);
    LRESULT on_notify(const NMHDR& header);
    void on_close();
    void apply_font();
    void layout();
    // Converts a 96-DPI layout size to this window's pixels. For example, the 8-pixel MARGIN
    // becomes 12 at 144 DPI.
    int scaled(int pixels_96) const { return MulDiv(pixels_96, static_cast<int>(dpi_), DPI_96); }

    void changed(workbench_change change);
    void draw_log();
    void draw_busy();
    void set_status(const std::wstring& text);
    void fill_adapters();

    void scan();
    void read_files();
    void verify();
    void program_file(bool full);
    void program_esi();
    void load_catalogue_files();
    void set_alias();
    void restore();
    void inspect_slave();
    void inspect_file();
    void compare_slave();
    void compare_backup();
    void compare_files();
    void add_esi_folder();
    void choose_backup_folder();
    // The backup of slave `position` the user chooses, for `title`; empty when none.
    std::string choose_backup(int position, const std::wstring& title);
    void save_log();
    void backup_settings();
    void show_preview();
    int chosen_slave();
    file_dialog_request dialog_request(const wchar_t* title, workbench_folder kind,
                                       std::vector<std::pair<std::wstring, std::wstring>> filters);

    HINSTANCE instance_;
    workbench_settings& settings_;
    workbench_window_start start_;
    HWND window_ = nullptr;
    HACCEL accelerators_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = DPI_96;
    HWND label_ = nullptr;
    HWND adapters_ = nullptr;
    HWND overall_ = nullptr;
    HWND cancel_ = nullptr;
    // Null until WM_CREATE; layout returns early while it is.
    std::unique_ptr<slave_table> table_;
    HWND log_ = nullptr;
    HWND status_ = nullptr;
    // Made in on_create and reset in WM_DESTROY. WM_APP_DRAIN and on_notify check it for null.
    std::unique_ptr<workbench_presenter> presenter_;
    // Indexes match the combo box entries, since both are appended in the same order and the combo
    // is not sorted.
    std::vector<std::string> adapter_names_;
    // How many of the presenter's log lines the edit already shows. draw_log appends only the ones
    // after it.
    size_t log_shown_ = 0;
    // Set by scan(). changed() clears it and focuses the table once a slaves change arrives while
    // the presenter is no longer busy.
    bool focus_table_after_scan_ = false;
    HWND focus_ = nullptr;  // the control with the focus when the window was last deactivated
    bool closing_ = false;  // closes once the running operation has ended and been told
};

// WM_NCCREATE carries this in lpCreateParams and binds the object to the window. Messages that
// come before it find no pointer and go to DefWindowProcW.
LRESULT CALLBACK workbench_window::procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<workbench_window*>(
            reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<workbench_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

// Registers the class, loads the accelerators and menu, and creates the window with this as its
// create parameter. on_create runs inside CreateWindowExW through WM_CREATE.
bool workbench_window::create(int show) {
    const HICON icon = LoadIconW(instance_, MAKEINTRESOURCEW(IDR_WORKBENCH_ICON));
    WNDCLASSEXW type = {};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = instance_;
    type.hIcon = icon;
    type.hIconSm = icon;
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // COLOR_BTNFACE + 1 is the class background's convention for naming a system color instead of
    // a brush.
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&type))
        return false;
    accelerators_ = LoadAcceleratorsW(instance_, MAKEINTRESOURCEW(IDR_WORKBENCH_ACCELERATORS));
    const HMENU menu = LoadMenuW(instance_, MAKEINTRESOURCEW(IDR_WORKBENCH_MENU));
    // The size is scaled once the window knows its monitor's DPI (on_create).
    if (!CreateWindowExW(0, WINDOW_CLASS, TITLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                         CW_USEDEFAULT, CW_USEDEFAULT, WINDOW_WIDTH, WINDOW_HEIGHT, nullptr, menu,
                         instance_, this))
        return false;
    ShowWindow(window_, show);
    UpdateWindow(window_);
    // Posted, not called, so on_start runs from the message loop after the window has been shown
    // and painted.
    PostMessageW(window_, WM_APP_START, 0, 0);
    return true;
}

// Loops until WM_QUIT (GetMessageW gives 0) or an error (-1). Accelerators are tried before dialog
// navigation, so IsDialogMessageW does not take the shortcut keys. After WM_DESTROY window_ is
// null and both are skipped. The result is WM_QUIT's wParam, which is 0 from PostQuitMessage(0).
int workbench_window::run() {
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1)
            break;
        if (window_ && TranslateAcceleratorW(window_, accelerators_, &message))
            continue;
        // Tab and the labels' mnemonics move between the controls, as in a dialog.
        if (window_ && IsDialogMessageW(window_, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void workbench_window::on_create() {
    // The DPI comes first because scaled() and apply_font depend on it.
    dpi_ = dpi_of(window_);
    label_ = make_control(window_, instance_, WC_STATICW, L"&Adapter:",
                          SS_LEFT | SS_CENTERIMAGE, IDC_ADAPTER_LABEL);
    adapters_ = make_control(window_, instance_, WC_COMBOBOXW, L"",
                             CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_ADAPTERS);
    overall_ = make_control(window_, instance_, PROGRESS_CLASSW, L"", 0, IDC_OVERALL);
    SendMessageW(overall_, PBM_SETRANGE32, 0, OVERALL_RANGE);
    cancel_ = make_control(window_, instance_, WC_BUTTONW, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP,
                           IDC_CANCEL_OPERATION);
    table_ = std::make_unique<slave_table>(window_, IDC_SLAVES, instance_);
    log_ = make_control(window_, instance_, WC_EDITW, L"",
                        ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL |
                            WS_HSCROLL | WS_TABSTOP,
                        IDC_LOG, WS_EX_CLIENTEDGE);
    SendMessageW(log_, EM_SETLIMITTEXT, 0, 0);  // as long as the log grows
    status_ = make_control(window_, instance_, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, IDC_STATUS);
    // Runs after every control exists, because it sends each of them the font and fits the table's
    // columns.
    apply_font();

    // The first size in this monitor's pixels.
    SetWindowPos(window_, nullptr, 0, 0, scaled(WINDOW_WIDTH), scaled(WINDOW_HEIGHT),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // The wake-up callback captures the handle, not this. PostMessageW may be called from any
    // thread, and the drain then runs on the window's thread in WM_APP_DRAIN.
    const HWND window = window_;
    presenter_ = std::make_unique<workbench_presenter>(
        settings_, [window] { PostMessageW(window, WM_APP_DRAIN, 0, 0); });
    presenter_->set_listener([this](workbench_change c) { changed(c); });
    // Runs after the presenter exists, because it reads the remembered adapter and hands over the
    // chosen one.
    fill_adapters();
    draw_busy();
}

// The adapter list: the simulated segment first, then the machine's Ethernet adapters; the start
// option's adapter, else the remembered one, chosen.
void workbench_window::fill_adapters() {
    // Set before enumerate_adapters, so the list it returns reflects the start option's simulated
    // segment.
    set_simulated_adapter(start_.simulated_adapter);
    // adapter_list_ptr owns the linked list of entries, walked through next until null.
    adapter_list_ptr list(enumerate_adapters());
    for (const adapter_entry* e = list.get(); e != nullptr; e = e->next) {
        SendMessageW(adapters_, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(wide_of(adapter_line_text(*e)).c_str()));
        adapter_names_.emplace_back(e->name);
    }
    // The start option wins over the remembered adapter. With neither, the first entry is chosen,
    // or none when the list is empty.
    const std::string chosen = start_.adapter.empty() ? presenter_->adapter() : start_.adapter;
    int index = adapter_names_.empty() ? -1 : 0;
    if (!chosen.empty()) {
        index = -1;
        for (size_t i = 0; i < adapter_names_.size(); ++i)
            if (adapter_names_[i] == chosen)
                index = static_cast<int>(i);
        // A chosen name not in the list is appended as its own entry and selected. For example,
        // with three adapters listed it becomes index 3.
        if (index < 0) {
            SendMessageW(adapters_, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(wide_of(chosen).c_str()));
            adapter_names_.push_back(chosen);
            index = static_cast<int>(adapter_names_.size()) - 1;
        }
    }
    if (index >= 0) {
        SendMessageW(adapters_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        // The presenter is told here because CB_SETCURSEL does not send CBN_SELCHANGE.
        presenter_->set_adapter(adapter_names_[static_cast<size_t>(index)]);
    }
}

// After the window shows: the scan of the start option's adapter, and the one message about a
// missing capture library (unless the user chose a simulated segment to start with).
void workbench_window::on_start() {
    // A scan starts on its own only when the start option names an adapter.
    if (!start_.adapter.empty())
        scan();
    std::string error;
    // The warning is skipped when the start adapter is a simulated one, because that works without
    // the capture library.
    if (!sim_adapter_name(start_.adapter) && !capture_library_available(error)) {
        const std::string text =
            error +
            "\r\n\r\nThe simulated segment works without it: start the workbench with "
            "--simulate, or with --adapter sim:OPTIONS.";
        MessageBoxW(window_, wide_of(text).c_str(), TITLE, MB_OK | MB_ICONWARNING);
    }
}

void workbench_window::apply_font() {
    // The old font stays alive until every control has been given the new one. Only then is it
    // deleted, unless it is the stock font.
    const HFONT old = font_;
    font_ = message_font(dpi_);
    for (const HWND control : {label_, adapters_, cancel_, table_->handle(), log_, status_})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old != nullptr && old != GetStockObject(DEFAULT_GUI_FONT))
        DeleteObject(old);
    // Item height -1 is the selection field. It is set to the row height less 6 so the closed
    // combo fits the top row.
    SendMessageW(adapters_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), scaled(ROW_HEIGHT) - 6);
    // Column widths depend on the font, so they are measured again.
    table_->fit_columns(dpi_);
}

void workbench_window::layout() {
    if (!table_)
        return;  // sized before its controls exist
    RECT client = {};
    GetClientRect(window_, &client);
    // The status bar places itself at the bottom on WM_SIZE, and its height is read afterwards.
    SendMessageW(status_, WM_SIZE, 0, 0);
    RECT status = {};
    GetWindowRect(status_, &status);
    const int status_height = status.bottom - status.top;
    const int margin = scaled(MARGIN);
    const int row = scaled(ROW_HEIGHT);
    const int width = client.right - client.left;
    int x = margin;
    const int y = margin;
    MoveWindow(label_, x, y, scaled(LABEL_WIDTH), row, TRUE);
    x += scaled(LABEL_WIDTH);
    const int right_part = scaled(OVERALL_WIDTH) + scaled(CANCEL_WIDTH) + 3 * margin;
    // The adapter list takes what is left of the top row, between 120 and 460 scaled pixels. For
    // example, at 96 DPI with a 900-pixel client, x is 64 and right_part is 220 + 88 + 24 = 332,
    // leaving 504, so the width is 460.
    const int adapters_width = std::max(scaled(120), std::min(scaled(ADAPTERS_WIDTH), width - x - right_part));
    // A drop-down combo's height includes its open list, so the height given here is the
    // drop-down's.
    MoveWindow(adapters_, x, y, adapters_width, scaled(COMBO_DROP_HEIGHT), TRUE);
    x += adapters_width + margin;
    // Two pixels down and four shorter, so the bar sits centred in the row.
    MoveWindow(overall_, x, y + 2, scaled(OVERALL_WIDTH), row - 4, TRUE);
    x += scaled(OVERALL_WIDTH) + margin;
    MoveWindow(cancel_, x, y, scaled(CANCEL_WIDTH), row, TRUE);

    const int top = y + row + margin;
    const int bottom = client.bottom - status_height - margin;
    const int available = std::max(0, bottom - top - margin);
    // The log gets a quarter of the space, but at least LOG_MIN_HEIGHT scaled; the table gets the
    // rest. For example, 400 pixels available gives a log of 100 and a table of 300.
    const int log_height = std::max(scaled(LOG_MIN_HEIGHT), available / 4);
    const int table_height = std::max(0, available - log_height);
    MoveWindow(table_->handle(), margin, top, width - 2 * margin, table_height, TRUE);
    // Runs after the table is resized, because it reads the table's new client width.
    table_->stretch_last_column();
    MoveWindow(log_, margin, top + table_height + margin, width - 2 * margin, log_height, TRUE);
}

LRESULT workbench_window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            on_create();
            return 0;
        case WM_SIZE:
            layout();
            return 0;
        case WM_DPICHANGED: {
            // HIWORD holds the new DPI; lparam points to the size and place that the system
            // suggests.
            dpi_ = HIWORD(wparam);
            apply_font();
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            // Lays out again with the new dpi_ and font after the move.
            layout();
            return 0;
        }
        case WM_APP_DRAIN:
            // A drain that is posted before on_create or after WM_DESTROY finds no presenter and
            // does nothing.
            if (presenter_)
                presenter_->drain();
            return 0;
        case WM_APP_START:
            on_start();
            return 0;
        case WM_APP_PREVIEW:
            show_preview();
            return 0;
        case WM_APP_INSPECT:
            inspect_window_show(window_, *presenter_);
            return 0;
        case WM_APP_COMPARE:
            // The comparison is read again when the message arrives and may be gone by then; then
            // nothing shows.
            if (const workbench_comparison* comparison = presenter_->comparison())
                inspect_window_show_side_by_side(window_, comparison->left, comparison->right);
            return 0;
        case WM_APP_ALERT:
            // An empty alert shows no box.
            if (!presenter_->alert().empty())
                MessageBoxW(window_, wide_of(presenter_->alert()).c_str(), TITLE,
                            MB_OK | MB_ICONWARNING);
            return 0;
        case WM_APP_DOCTOR:
            if (const doctor_report* report = presenter_->doctor())
                show_doctor(instance_, window_, *report);
            return 0;
        case WM_COMMAND:
            // LOWORD is the command or control id, HIWORD the notification code.
            on_command(LOWORD(wparam), HIWORD(wparam));
            return 0;
        case WM_NOTIFY:
            return on_notify(*reinterpret_cast<const NMHDR*>(lparam));
        case WM_ACTIVATE:
            // The control that had the keyboard focus has it again when the window comes back.
            if (LOWORD(wparam) == WA_INACTIVE)
                focus_ = GetFocus();
            return 0;
        case WM_SETFOCUS:
            // IsChild keeps a handle that is no longer this window's child from getting the focus.
            // Without a saved control, the table gets it.
            SetFocus(focus_ != nullptr && IsChild(window_, focus_) ? focus_ : table_->handle());
            return 0;
        case WM_CLOSE:
            // WM_CLOSE is not passed to DefWindowProcW, so only on_close decides when
            // DestroyWindow runs.
            on_close();
            return 0;
        case WM_DESTROY:
            // The presenter goes first, so no drain or listener call reaches a half-destroyed
            // window.
            presenter_.reset();
            if (font_ != nullptr && font_ != GetStockObject(DEFAULT_GUI_FONT))
                DeleteObject(font_);
            font_ = nullptr;
            // A null window_ makes run() skip accelerators and dialog navigation for the remaining
            // messages.
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

// Menu commands, accelerators and control notifications all arrive here. Menu and accelerator ids
// need no code check.
void workbench_window::on_command(int id, int code) {
    switch (id) {
        case ID_FILE_INSPECT:
            inspect_file();
            break;
        case ID_FILE_COMPARE:
            compare_files();
            break;
        case ID_FILE_LOAD_ESI:
            load_catalogue_files();
            break;
        case ID_FILE_LOAD_ESI_FOLDER:
            add_esi_folder();
            break;
        case ID_FILE_BACKUP_FOLDER:
            choose_backup_folder();
            break;
        case ID_FILE_BACKUPS:
            backup_settings();
            break;
        case ID_FILE_SAVE_LOG:
            save_log();
            break;
        case ID_FILE_QUIT:
            // Quit posts WM_CLOSE, so it passes through on_close's busy question like the close
            // box does.
            PostMessageW(window_, WM_CLOSE, 0, 0);
            break;
        case ID_SLAVES_SCAN:
            scan();
            break;
        case ID_SLAVES_SELECT_ALL:
            presenter_->select_all();
            break;
        case ID_SLAVES_READ:
            read_files();
            break;
        case ID_SLAVES_VERIFY:
            verify();
            break;
        case ID_SLAVES_PROGRAM:
            program_file(false);
            break;
        case ID_SLAVES_PROGRAM_ALL_WORDS:
            program_file(true);
            break;
        case ID_SLAVES_PROGRAM_ESI:
            program_esi();
            break;
        case ID_SLAVES_ALIAS:
            set_alias();
            break;
        case ID_SLAVES_RESTORE:
            restore();
            break;
        case ID_SLAVES_INSPECT:
            inspect_slave();
            break;
        case ID_SLAVES_COMPARE:
            compare_slave();
            break;
        case ID_SLAVES_COMPARE_BACKUP:
            compare_backup();
            break;
        case ID_SLAVES_DOCTOR:
            presenter_->check_adapter();
            break;
        case ID_SLAVES_CANCEL:
            presenter_->cancel();
            break;
        case IDC_CANCEL_OPERATION:
            // The button can send other notifications too; only a click cancels.
            if (code == BN_CLICKED)
                presenter_->cancel();
            break;
        case IDC_ADAPTERS:
            if (code == CBN_SELCHANGE) {
                const LRESULT index = SendMessageW(adapters_, CB_GETCURSEL, 0, 0);
                // The index is checked against adapter_names_, since CB_GETCURSEL gives CB_ERR
                // (-1) with nothing selected.
                if (index >= 0 && static_cast<size_t>(index) < adapter_names_.size())
                    presenter_->set_adapter(adapter_names_[static_cast<size_t>(index)]);
            }
            break;
        default:
            break;  // IDOK and IDCANCEL from Enter and Esc: the main window has no default
    }
}

LRESULT workbench_window::on_notify(const NMHDR& header) {
    // Only the slave table's notifications are handled, and only while the presenter exists.
    if (header.idFrom != IDC_SLAVES || !presenter_)
        return 0;
    // Custom draw returns the table's stage answer to the list view, using the presenter's current
    // rows.
    if (header.code == NM_CUSTOMDRAW)
        return table_->custom_draw(
            *reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)), presenter_->rows());
    // Changes made by draw_rows or focus_first_row are skipped through changing(), so only the
    // user's selections reach the presenter.
    if (header.code == LVN_ITEMCHANGED && !table_->changing()) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        // Only changes of the selection bit count; focus-only changes are ignored.
        if (!(change.uChanged & LVIF_STATE) ||
            ((change.uOldState ^ change.uNewState) & LVIS_SELECTED) == 0)
            return 0;
        const bool selected = (change.uNewState & LVIS_SELECTED) != 0;
        if (change.iItem >= 0) {
            presenter_->set_selected(table_->position_of(change.iItem), selected);
        } else {
            for (const workbench_row& row : presenter_->rows())
                presenter_->set_selected(row.position, selected);
        }
    }
    return 0;
}

void workbench_window::on_close() {
    if (closing_)
        return;  // already waiting for the operation to end
    // While an operation runs, the user must confirm. MB_DEFBUTTON2 makes No the default.
    if (presenter_->busy()) {
        const std::wstring question =
            wide_of(presenter_->operation()) +
            L" is running. Cancel it and quit? The result is logged before the window closes.";
        if (MessageBoxW(window_, question.c_str(), L"Quit",
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        // The operation ends at its next word and tells its result; the window closes then
        // (draw_busy), without ever waiting here.
        closing_ = true;
        // closing_ is set before cancel, so the busy change that follows lets draw_busy post
        // WM_CLOSE again.
        presenter_->cancel();
        set_status(L"Closing once " + wide_of(presenter_->operation()) + L" has ended...");
        return;
    }
    // A simulated segment saves its EEPROMs when its adapter closes.
    std::string error;
    // A failed close is reported on stderr and in a box, and the window is destroyed anyway.
    if (!presenter_->close_adapter(error)) {
        std::fprintf(stderr, "quorvel-workbench: %s\n", error.c_str());
        MessageBoxW(window_, wide_of(error).c_str(), TITLE, MB_OK | MB_ICONWARNING);
    }
    DestroyWindow(window_);
}

// Each presenter change maps to a redraw here, or to a posted message for anything modal, so that
// no dialog opens inside the presenter's call.
void workbench_window::changed(workbench_change change) {
    switch (change) {
        case workbench_change::slaves:
            table_->draw_rows(presenter_->rows());
            // Columns are refitted after every slaves change, because new texts may be wider.
            table_->fit_columns(dpi_);
            // The flag survives the slaves changes that come during the scan; the table takes the
            // focus only once the presenter is idle.
            if (focus_table_after_scan_ && !presenter_->busy()) {
                focus_table_after_scan_ = false;
                table_->focus_first_row();
            }
            break;
        case workbench_change::progress: {
            table_->draw_progress(presenter_->rows());
            const auto [done, total] = presenter_->overall_progress();
            SendMessageW(overall_, PBM_SETPOS,
                         total ? static_cast<WPARAM>(OVERALL_RANGE * done / total) : 0, 0);
            break;
        }
        case workbench_change::log:
            draw_log();
            break;
        case workbench_change::busy:
            draw_busy();
            break;
        case workbench_change::preview:
            // Only posted when a preview exists. show_preview checks again, because it may be
            // discarded before the message arrives.
            if (presenter_->preview())
                PostMessageW(window_, WM_APP_PREVIEW, 0, 0);
            break;
        case workbench_change::inspect:
            PostMessageW(window_, WM_APP_INSPECT, 0, 0);
            break;
        case workbench_change::compare:
            PostMessageW(window_, WM_APP_COMPARE, 0, 0);
            break;
        case workbench_change::alert:
            PostMessageW(window_, WM_APP_ALERT, 0, 0);
            break;
        case workbench_change::doctor:
            PostMessageW(window_, WM_APP_DOCTOR, 0, 0);
            break;
        // Nothing on screen depends on the adapter change.
        case workbench_change::adapter:
            break;
    }
}

// Only lines past log_shown_ are added. A separator goes before each new line except the very
// first text of an empty edit. For example, an empty edit with new lines "a" and "b" gets
// "a\r\nb".
void workbench_window::draw_log() {
    const std::vector<std::string>& log = presenter_->log();
    if (log_shown_ >= log.size())
        return;
    std::string added;
    for (; log_shown_ < log.size(); ++log_shown_) {
        if (GetWindowTextLengthW(log_) > 0 || !added.empty())
            added += "\r\n";
        added += log[log_shown_];
    }
    const int end = GetWindowTextLengthW(log_);
    // The caret moves to the end and the new text replaces the empty selection there, so the text
    // is appended without resetting the whole edit.
    SendMessageW(log_, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(log_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide_of(added).c_str()));
    SendMessageW(log_, EM_SCROLLCARET, 0, 0);
    // Long lines do not wrap; the start of each line is the part worth seeing.
    SendMessageW(log_, WM_HSCROLL, SB_LEFT, 0);
}

// Cancel is enabled only while an operation runs, and the adapter choice only while none does. The
// overall bar is reset to 0 when idle.
void workbench_window::draw_busy() {
    const bool busy = presenter_->busy();
    EnableWindow(cancel_, busy ? TRUE : FALSE);
    EnableWindow(adapters_, busy ? FALSE : TRUE);
    if (!busy)
        SendMessageW(overall_, PBM_SETPOS, 0, 0);
    set_status(busy ? wide_of(presenter_->operation()) + L" running" : L"Ready");
    // A pending close resumes once the operation has ended. closing_ is cleared first so that
    // on_close, which now finds the presenter idle, goes on to close the adapter and destroy the
    // window.
    if (closing_ && !busy) {
        closing_ = false;
        PostMessageW(window_, WM_CLOSE, 0, 0);
    }
}

void workbench_window::set_status(const std::wstring& text) {
    SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Every file and folder dialog starts in the presenter's last folder for its kind.
file_dialog_request workbench_window::dialog_request(
    const wchar_t* title, workbench_folder kind,
    std::vector<std::pair<std::wstring, std::wstring>> filters) {
    file_dialog_request request;
    request.owner = window_;
    request.title = title;
    request.filters = std::move(filters);
    request.folder = presenter_->last_folder(kind);
    return request;
}

void workbench_window::scan() {
    // The flag is set before the scan, so the slaves change that ends it moves the focus to the
    // table.
    focus_table_after_scan_ = true;
    presenter_->scan();
}

void workbench_window::read_files() {
    const std::string folder =
        ask_folder(dialog_request(L"Read into folder", workbench_folder::read, {}));
    // Reads the slaves into the chosen folder in the bin format.
    if (!folder.empty())
        presenter_->read_to_files(folder, sii_file_format::bin);
}

void workbench_window::verify() {
    const std::string path =
        ask_open_file(dialog_request(L"Verify against", workbench_folder::verify, IMAGE_FILTERS));
    if (!path.empty())
        presenter_->verify_file(path);
}

void workbench_window::program_file(bool full) {
    const std::string path =
        ask_open_file(dialog_request(full ? L"Program from (all words)" : L"Program from",
                                     workbench_folder::program, IMAGE_FILTERS));
    if (!path.empty())
        presenter_->plan_program_file(path, full);
}

void workbench_window::program_esi() {
    // With an empty catalogue the user is first asked for ESI files. The plan is asked for even if
    // that dialog is cancelled.
    if (presenter_->catalogue_paths().empty())
        load_catalogue_files();
    presenter_->plan_program_esi();
}

void workbench_window::load_catalogue_files() {
    // One or more ESI files: the catalogue then holds these alone.
    const std::vector<std::string> paths =
        ask_open_files(dialog_request(L"ESI files", workbench_folder::esi, ESI_FILTERS));
    if (paths.empty())
        return;
    // The ESI folder is remembered from the first chosen file.
    presenter_->remember_folder(workbench_folder::esi, paths.front());
    presenter_->load_catalogue(paths);
}

// A folder of ESI files, added to the catalogue's files and folders.
void workbench_window::add_esi_folder() {
    const std::string folder =
        ask_folder(dialog_request(L"Add an ESI folder", workbench_folder::esi, {}));
    if (folder.empty())
        return;
    // The folder joins the catalogue's current paths, and the whole list is loaded again.
    std::vector<std::string> paths = presenter_->catalogue_paths();
    paths.push_back(folder);
    presenter_->remember_folder(workbench_folder::esi, folder);
    presenter_->load_catalogue(paths);
}

void workbench_window::choose_backup_folder() {
    file_dialog_request request = dialog_request(L"Backup folder", workbench_folder::read, {});
    // Starts in the current backup folder instead of the last read folder that dialog_request set.
    request.folder = presenter_->backup_folder();
    const std::string folder = ask_folder(request);
    if (!folder.empty())
        presenter_->set_backup_folder(folder);
}

// Gives 0 and shows a hint in the status bar when no row is focused or selected. Every caller
// stops on 0.
int workbench_window::chosen_slave() {
    const int position = table_->current_position();
    if (position == 0)
        set_status(L"Choose a slave in the table first (F5 scans the adapter).");
    return position;
}

void workbench_window::set_alias() {
    const int position = chosen_slave();
    if (position == 0)
        return;
    // The presenter is called only when the dialog gave a value, that is, on OK with a valid
    // number.
    if (const std::optional<uint16_t> alias = ask_alias(instance_, window_, position))
        presenter_->set_alias(position, *alias);
}

std::string workbench_window::choose_backup(int position, const std::wstring& title) {
    // An empty list shows a note instead of the dialog and gives an empty path.
    const std::vector<backup_entry> backups = presenter_->backups_of(position);
    if (backups.empty()) {
        const std::string text = "There is no backup of slave " + std::to_string(position) +
                                 "'s identity and serial in " + presenter_->backup_folder() + ".";
        MessageBoxW(window_, wide_of(text).c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
        return {};
    }
    const std::optional<size_t> chosen = ask_backup(instance_, window_, title, backups);
    // The index refers to this same vector, which the dialog listed in its order.
    return chosen ? backups[*chosen].path : std::string();
}

void workbench_window::restore() {
    const int position = chosen_slave();
    if (position == 0)
        return;
    const std::string backup = choose_backup(position, L"Restore a backup");
    if (!backup.empty())
        presenter_->plan_restore(position, backup);
}

void workbench_window::inspect_slave() {
    const int position = chosen_slave();
    if (position != 0)
        presenter_->inspect_slave(position);
}

void workbench_window::inspect_file() {
    const std::string path =
        ask_open_file(dialog_request(L"Inspect", workbench_folder::inspect, IMAGE_FILTERS));
    if (!path.empty())
        presenter_->inspect_file(path);
}

void workbench_window::compare_slave() {
    const int position = chosen_slave();
    if (position == 0)
        return;
    // The dialog title names the slave, for example "Compare slave 3 with".
    const std::wstring title = L"Compare slave " + std::to_wstring(position) + L" with";
    const std::string path =
        ask_open_file(dialog_request(title.c_str(), workbench_folder::inspect, IMAGE_FILTERS));
    if (!path.empty())
        presenter_->compare_slave(position, path);
}

void workbench_window::compare_backup() {
    const int position = chosen_slave();
    if (position == 0)
        return;
    const std::string backup = choose_backup(position, L"Compare with a backup");
    if (!backup.empty())
        presenter_->compare_slave(position, backup);
}

void workbench_window::compare_files() {
    // Two open dialogs in turn. Cancelling either one ends the comparison before the presenter is
    // called.
    const std::string left =
        ask_open_file(dialog_request(L"Compare: the first file", workbench_folder::inspect,
                                     IMAGE_FILTERS));
    if (left.empty())
        return;
    const std::string right =
        ask_open_file(dialog_request(L"Compare with: the second file", workbench_folder::inspect,
                                     IMAGE_FILTERS));
    if (!right.empty())
        presenter_->compare_files(left, right);
}

void workbench_window::save_log() {
    const std::string path =
        ask_save_file(dialog_request(L"Save log", workbench_folder::log, LOG_FILTERS));
    if (path.empty())
        return;
    // The folder is remembered even if writing the log then fails.
    presenter_->remember_folder(workbench_folder::log, path);
    std::string error;
    if (!presenter_->save_log(path, error))
        MessageBoxW(window_, wide_of(error).c_str(), L"Save log", MB_OK | MB_ICONWARNING);
}

void workbench_window::backup_settings() {
    const std::string question = "Back up every slave's EEPROM before it is written (into " +
                                 presenter_->backup_folder() + ")?";
    const int answer =
        MessageBoxW(window_, wide_of(question).c_str(), L"Backups",
                    MB_YESNO | MB_ICONQUESTION | (presenter_->backups_on() ? 0 : MB_DEFBUTTON2));
    presenter_->set_backups_on(answer == IDYES);
}

void workbench_window::show_preview() {
    // The preview may have been discarded between the post and this message; then no dialog shows.
    const workbench_preview* preview = presenter_->preview();
    if (preview == nullptr)
        return;
    switch (ask_preview(instance_, window_, *preview)) {
        case preview_answer::write:
            presenter_->confirm_write();
            break;
        case preview_answer::write_forced:
            // A forced answer plans again with the refusals overridden, which leads to a new
            // preview, instead of writing the refused one.
            presenter_->plan_again_forced();
            break;
        case preview_answer::cancel:
            presenter_->discard_preview();
            break;
    }
}

}  // namespace

// The window object lives on this stack for the whole message loop. A failure to register or
// create the window is shown and returns 1.
int run_workbench_window(HINSTANCE instance, workbench_settings& settings,
                         const workbench_window_start& start, int show) {
    workbench_window window(instance, settings, start);
    if (!window.create(show)) {
        MessageBoxW(nullptr, L"The workbench's window could not be made.", TITLE,
                    MB_OK | MB_ICONERROR);
        return 1;
    }
    return window.run();
}
