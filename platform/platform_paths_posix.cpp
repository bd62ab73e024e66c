// Per-user state and data on POSIX: the XDG base directory rules' XDG_STATE_HOME, XDG_DATA_HOME.
#include "platform_paths.h"

#include <cstdlib>

const char* platform_state_home() {
    return std::getenv("XDG_STATE_HOME");
}

const char* platform_data_home() {
    return std::getenv("XDG_DATA_HOME");
}
