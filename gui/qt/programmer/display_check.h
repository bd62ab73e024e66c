// Whether the window has somewhere to appear, asked before the toolkit starts: without a display
// the toolkit aborts with a core dump instead of a sentence.
#pragma once

#include <string>

// True when a platform is chosen (QT_QPA_PLATFORM, or -platform among the arguments) or a display
// is named (DISPLAY, WAYLAND_DISPLAY); false with the one line that says what to do.
bool display_available(int argc, const char* const* argv, std::string& message);

// Reached displays can still refuse the window (an X server that is gone, a refused
// authorisation): the toolkit then ends the process with an abort. Until the returned guard is
// released (once the application object exists), such a failure prints one line naming the
// display and the toolkit's reason, and the process exits with `exit_code`; the toolkit's other
// start-up messages are held back and passed on when the start succeeds.
class display_start_guard {
  public:
    explicit display_start_guard(int exit_code);
    ~display_start_guard();
    display_start_guard(const display_start_guard&) = delete;
    display_start_guard& operator=(const display_start_guard&) = delete;
    // The toolkit has started: messages go their usual way again.
    void release();

  private:
    bool active_ = false;
};
