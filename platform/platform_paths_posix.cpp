// Per-user state on POSIX: the XDG base directory rules' XDG_STATE_HOME.
#include "platform_paths.h"

#include <cstdlib>

const char* platform_state_home() {
    return std::getenv("XDG_STATE_HOME");
}
