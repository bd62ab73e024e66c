// The check for a display before the toolkit starts.
#include "display_check.h"

#include <cstdlib>
#include <cstring>

namespace {

// A variable counts only when it exists and is non-empty, so an empty DISPLAY= still ends in the
// message.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool display_available(int argc, const char* const* argv, std::string& message) {
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY"))
        return true;
    // argv[0] is skipped; "-platform NAME" is matched exactly and "-platform=NAME" by its
    // 10-character prefix, and either one is taken as a platform choice.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    }
    message =
        "no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); start it "
        "in a desktop session, or use the command line: quorvel write --adapter NAME FILE";
    return false;
}
