// Per-user state and data on Windows: the user's local application data folder.
#include "platform_paths.h"

#include <cstdlib>

const char* platform_state_home() {
    return std::getenv("LOCALAPPDATA");
}

const char* platform_data_home() {
    return std::getenv("LOCALAPPDATA");
}
