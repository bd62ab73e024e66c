// Where per-user state belongs on this platform, behind the platform seam.
#pragma once

#include <string>

// The per-user state folder the environment names, or nullptr: XDG_STATE_HOME on POSIX (the XDG
// base directory rules), LOCALAPPDATA on Windows.
const char* platform_state_home();

// This program's per-user data folder (not made here), or empty when the environment names
// none: $XDG_DATA_HOME/quorvel (an absolute XDG_DATA_HOME only, as the XDG base directory rules
// say), else $HOME/.local/share/quorvel on POSIX; %LOCALAPPDATA%\Quorvel on Windows.
std::string platform_user_data_folder();
