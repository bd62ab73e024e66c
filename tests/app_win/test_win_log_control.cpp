// The Windows log control: the PeekMessageA pump dispatches everything pending and keeps a quit
// request pending; a whole job through it ends verified with the quit still pending.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "programming_job.h"
#include "sim_backend.h"
#include "time_source.h"
#include "win_log_control.h"

namespace {

constexpr UINT COUNTED_MESSAGE = WM_APP + 1;
int counted = 0;

LRESULT CALLBACK counting_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == COUNTED_MESSAGE) {
        ++counted;
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

// A message-only window that counts COUNTED_MESSAGE.
class counting_window {
  public:
    counting_window() {
        WNDCLASSA window_class = {};
        window_class.lpfnWndProc = counting_proc;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "quorvel_counting_window";
        RegisterClassA(&window_class);
        window_ = CreateWindowExA(0, "quorvel_counting_window", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
        counted = 0;
    }
    ~counting_window() { DestroyWindow(window_); }
    HWND get() const { return window_; }

  private:
    HWND window_;
};

// Takes a pending quit message off the queue; its exit code, or -1 when none was pending.
int take_quit() {
    MSG message;
    if (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        return static_cast<int>(message.wParam);
    }
    return -1;
}

void drain_queue() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

std::string window_text(HWND window) {
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

TEST(WinLogControl, PumpDispatchesEveryPendingMessageAndReturns) {
    counting_window window;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(PostMessageA(window.get(), COUNTED_MESSAGE, 0, 0));
    }
    pump_thread_messages();
    EXPECT_EQ(counted, 5);
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(take_quit(), -1);
}

TEST(WinLogControl, QuitStaysPendingThroughEveryPump) {
    counting_window window;
    PostMessageA(window.get(), COUNTED_MESSAGE, 0, 0);
    PostQuitMessage(7);
    PostMessageA(window.get(), COUNTED_MESSAGE, 0, 0);
    // Each pump ends when it meets the quit request, and posts it anew with its exit code.
    for (int pump = 0; pump < 3; ++pump) {
        pump_thread_messages();
    }
    EXPECT_EQ(counted, 2);  // the posted messages come before the quit request
    EXPECT_EQ(take_quit(), 7);
    EXPECT_EQ(take_quit(), -1);
}

// The window's controls come from the common controls of the manifest, registered here as the
// window's start-up registers them.
class WinControls : public testing::Test {
  protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX classes = {};
        classes.dwSize = sizeof classes;
        classes.dwICC = ICC_WIN95_CLASSES;
        ASSERT_TRUE(InitCommonControlsEx(&classes));
    }
};

TEST_F(WinControls, SetTextReplacesTheWholeText) {
    const HWND edit = CreateWindowExA(0, "EDIT", "earlier text", ES_MULTILINE | ES_AUTOHSCROLL, 0, 0,
                                      200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);
    win_log_control log(edit, nullptr);
    EXPECT_FALSE(log.shows_progress());
    log.set_text("ec_init succeeded.\r\nNo slaves found!\r\nEnd, close socket.");
    EXPECT_EQ(window_text(edit), "ec_init succeeded.\r\nNo slaves found!\r\nEnd, close socket.");
    DestroyWindow(edit);
    drain_queue();
}

TEST_F(WinControls, ShowProgressSetsTheBarAndShowsIt) {
    const HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", 0, 0, 0, 200, 10, nullptr, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(bar, nullptr);
    win_log_control log(nullptr, bar);
    EXPECT_TRUE(log.shows_progress());
    log.show_progress(job_stage::writing, 512, 2048);
    EXPECT_NE(GetWindowLongA(bar, GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 2048);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 512);
    // An empty stage is complete, not an empty bar.
    log.show_progress(job_stage::reading, 0, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 1);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 1);
    DestroyWindow(bar);
    drain_queue();
}

// A quit request arriving before the job's pumped updates: the job still runs all of its steps,
// verified, and the request is pending when the job returns.
TEST_F(WinControls, JobRunsToItsEndWithAQuitPendingAfterwards) {
    sim_register_capture_backend();
    ecat_virtual_time clock{0, 1};
    ecat_clock_source_guard clock_guard{clock};

    char folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string image_path = std::string(folder) + "quorvel_win_log_control_test.bin";
    {
        // 2048 bytes whose Size word (0x003E) declares 2048 bytes.
        std::string image(2048, '\x5A');
        image[124] = 15;
        image[125] = 0;
        FILE* file = std::fopen(image_path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
        std::fclose(file);
    }
    const HWND edit = CreateWindowExA(0, "EDIT", "", ES_MULTILINE, 0, 0, 200, 100, nullptr, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
    const HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", 0, 0, 0, 200, 10, nullptr, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
    win_log_control log(edit, bar);

    PostQuitMessage(3);
    job_outcome outcome = job_outcome::refused;
    ASSERT_TRUE(run_programming_job("sim:twr=2000", image_path.c_str(), log, outcome));
    EXPECT_EQ(outcome, job_outcome::verified);
    const std::string text = window_text(edit);
    const std::string ending = "OK.\r\nOperation terminated successfully.\r\nEnd, close socket.";
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
    EXPECT_EQ(take_quit(), 3);
    // The bar went up to the end of the read-back stage.
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), SendMessageA(bar, PBM_GETRANGE, FALSE, 0));

    DestroyWindow(bar);
    DestroyWindow(edit);
    drain_queue();
    DeleteFileA(image_path.c_str());
}

}  // namespace
