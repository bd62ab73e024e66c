// Whether the window has somewhere to appear, asked before the toolkit starts: without a display
// the toolkit aborts with a core dump instead of a sentence.
#pragma once

#include <string>

// True when a platform is chosen (QT_QPA_PLATFORM, or -platform among the arguments) or a display
// is named (DISPLAY, WAYLAND_DISPLAY); false with the one line that says what to do.
bool display_available(int argc, const char* const* argv, std::string& message);
