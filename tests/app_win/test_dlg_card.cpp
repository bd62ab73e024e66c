// The adapter dialog of template 129, run modally with scripted input: which line a choice
// stores, what ends the dialog without a choice, and the lines it shows.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapter_list.h"
#include "dlg_card.h"
#include "resource_ids.h"

namespace {

// The adapters that scripted_source hands to the dialog. SetUp refills it with three Ethernet
// entries before each test, and a test may replace it before calling run_with.
std::vector<capture_adapter> machine_adapters;

// SetUp installs this with set_adapter_source. It copies machine_adapters into the caller's list,
// returns 0 and leaves the error text untouched.
int scripted_source(std::vector<capture_adapter>& adapters, std::string& /*error*/) {
    adapters = machine_adapters;
    return 0;
}

// Builds an adapter with the Ethernet link type and leaves every other field at its default.
capture_adapter ethernet(const std::string& name, const std::string& description) {
    capture_adapter adapter;
    adapter.name = name;
    adapter.description = description;
    adapter.link_type = CAPTURE_LINK_TYPE_ETHERNET;
    return adapter;
}

// What the user does once the dialog is up; runs inside its modal loop.
std::function<void(HWND dialog)> script;
bool script_ran = false;

// Runs from the dialog's modal loop on each 10 ms tick until a window with the dialog's caption
// exists and is visible. Earlier ticks return at once, so the script never runs against a dialog
// that is not yet shown.
void CALLBACK run_script(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND dialog = FindWindowA(nullptr, "Select Network Interface");
    if (dialog == nullptr || !IsWindowVisible(dialog)) {
        return;  // not up yet: the modal loop shows it once it is idle
    }
    // The timer stops before the script runs, so a later tick inside the same modal loop cannot
    // run the script a second time.
    KillTimer(nullptr, timer);
    script_ran = true;
    script(dialog);
    // A script that left the dialog open would hang the test: end it as Esc does (a dialog that
    // has ended already keeps what it stored).
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
}

// With a null window, SetTimer ignores the id it is given and passes the id it returns to
// run_script, which uses it for KillTimer. EXPECT_TRUE(script_ran) catches a dialog that ended
// before the timer found it.
dlg_card_result run_with(const std::function<void(HWND dialog)>& actions) {
    script = actions;
    script_ran = false;
    SetTimer(nullptr, 0, 10, run_script);
    const dlg_card_result result = run_dlg_card(GetModuleHandleA(nullptr), nullptr);
    EXPECT_TRUE(script_ran);
    return result;
}

HWND list_of(HWND dialog) {
    return GetDlgItem(dialog, IDC_LIST_ADAPTERS);
}

// Sends the same WM_COMMAND that a click on OK produces: BN_CLICKED in the high word and the
// button's handle as lParam.
void click_ok(HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// Sizes the buffer as LB_GETTEXTLEN plus one for the terminator, then trims it to the length
// LB_GETTEXT reports. A negative result, such as LB_ERR, gives an empty string.
std::wstring line(HWND list, int index) {
    std::wstring text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, index, 0)) + 1, L'\0');
    const LRESULT length =
        SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

class DlgCard : public testing::Test {
  protected:
    // Registers the common control classes and swaps in the scripted adapter source, keeping the
    // previous source for TearDown. It then clears the simulated adapter and sets three adapters,
    // eth0 to eth2.
    void SetUp() override {
        INITCOMMONCONTROLSEX classes = {};
        classes.dwSize = sizeof classes;
        classes.dwICC = ICC_WIN95_CLASSES;
        ASSERT_TRUE(InitCommonControlsEx(&classes));
        previous_ = set_adapter_source(scripted_source);
        set_simulated_adapter("");
        machine_adapters = {ethernet("eth0", "First"), ethernet("eth1", "Second"),
                            ethernet("eth2", "Third")};
    }
    void TearDown() override { set_adapter_source(previous_); }

  private:
    adapter_source previous_ = nullptr;
};

// Each row runs the dialog once with its own script, and chosen and selected are what run_dlg_card
// must return. Rows that choose nothing expect m_nSelected 0 even when a line was highlighted.
TEST_F(DlgCard, ChoicesAndEndings) {
    struct case_row {
        const char* what;
        std::function<void(HWND)> actions;
        bool chosen;
        int selected;
    };
    const case_row cases[] = {
        {"OK on the third line",
         [](HWND d) {
             SendMessageA(list_of(d), LB_SETCURSEL, 2, 0);
             click_ok(d);
         },
         true, 2},
        {"double-click on the second line",
         [](HWND d) {
             SendMessageA(list_of(d), LB_SETCURSEL, 1, 0);
             SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_LIST_ADAPTERS, LBN_DBLCLK),
                          reinterpret_cast<LPARAM>(list_of(d)));
         },
         true, 1},
        {"OK with no line selected leaves the dialog open; Esc then chooses nothing",
         [](HWND d) {
             click_ok(d);
             EXPECT_TRUE(IsWindowVisible(d));
             SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
         },
         false, 0},
        {"Esc with a highlighted line chooses nothing",
         [](HWND d) {
             SendMessageA(list_of(d), LB_SETCURSEL, 1, 0);
             SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
         },
         false, 0},
        {"the close box chooses nothing",
         [](HWND d) {
             SendMessageA(list_of(d), LB_SETCURSEL, 2, 0);
             SendMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0);
         },
         false, 0},
        {"the list taking the focus selects its marked line, which OK then chooses",
         [](HWND d) {
             // WM_NEXTDLGCTL with lParam TRUE treats wParam as the control that should get the
             // focus.
             SendMessageA(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list_of(d)), TRUE);
             EXPECT_EQ(SendMessageA(list_of(d), LB_GETCURSEL, 0, 0), 0);
             click_ok(d);
         },
         true, 0},
    };
    // SCOPED_TRACE tags any failure with the row's description, because all rows share one test.
    for (const case_row& row : cases) {
        SCOPED_TRACE(row.what);
        const dlg_card_result result = run_with(row.actions);
        EXPECT_EQ(result.m_bChosen, row.chosen);
        EXPECT_EQ(result.m_nSelected, row.selected);
    }
}

// With a simulated adapter set, its line comes before the machine's adapters, which keep their
// order.
TEST_F(DlgCard, OpensWithTheAdaptersInOrderAndNoSelection) {
    // 200 characters, longer than the 127 the dialog keeps, so the cut shows in the third line.
    const std::string long_description(200, 'd');
    machine_adapters = {ethernet("eth0", ""), ethernet("eth1", long_description),
                        ethernet("lo", "Loopback")};
    machine_adapters[2].loopback = true;  // no EtherCAT on the loopback: not listed
    set_simulated_adapter("sim:slaves=2");
    run_with([&](HWND d) {
        const HWND list = list_of(d);
        ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
        // The readable description first, then the device name.
        EXPECT_EQ(line(list, 0), L"Simulated EtherCAT segment \u2014 sim:slaves=2");
        EXPECT_EQ(line(list, 1), L"No description available \u2014 eth0");
        // Descriptions are cut to 127 characters.
        EXPECT_EQ(line(list, 2), std::wstring(127, L'd') + L" \u2014 eth1");
    });
}

// With no adapters and no simulated adapter, the list is empty and OK ends the dialog. On a filled
// list, OK with nothing selected keeps it open instead.
TEST_F(DlgCard, OkOnAnEmptyListEndsTheDialogWithoutAChoice) {
    machine_adapters.clear();
    const dlg_card_result result = run_with([](HWND d) {
        EXPECT_EQ(SendMessageA(list_of(d), LB_GETCOUNT, 0, 0), 0);
        click_ok(d);
        EXPECT_FALSE(IsWindowVisible(d));  // ended: hidden until the modal loop destroys it
    });
    EXPECT_FALSE(result.m_bChosen);
    EXPECT_EQ(result.m_nSelected, 0);
}

}  // namespace
