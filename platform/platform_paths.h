// Where per-user state belongs on this platform, behind the platform seam.
#pragma once

// The per-user state folder the environment names, or nullptr: XDG_STATE_HOME on POSIX (the XDG
// base directory rules), LOCALAPPDATA on Windows.
const char* platform_state_home();
// The per-user data folder the environment names, or nullptr: XDG_DATA_HOME on POSIX,
// LOCALAPPDATA on Windows (where the production record lives by default).
const char* platform_data_home();
