// Per-user state and data folders on POSIX: the XDG base directory rules.
#include "platform_paths.h"

#include <cstdlib>

const char* platform_state_home() {
    return std::getenv("XDG_STATE_HOME");
}

std::string platform_user_data_folder() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/')
        return std::string(data_home) + "/quorvel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share/quorvel";
    return {};
}
