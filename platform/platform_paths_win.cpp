// Per-user state and data folders on Windows: the user's local application data folder.
#include "platform_paths.h"

#include <cstdlib>

const char* platform_state_home() {
    return std::getenv("LOCALAPPDATA");
}

std::string platform_user_data_folder() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local != nullptr && local[0] != '\0')
        return std::string(local) + "\\Quorvel";
    return {};
}
