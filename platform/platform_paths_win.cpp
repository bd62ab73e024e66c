// Per-user state on Windows: the user's local application data folder.
#include "platform_paths.h"

#include <cstdlib>

const char* platform_state_home() {
    return std::getenv("LOCALAPPDATA");
}
