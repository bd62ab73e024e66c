// The standard stream, the parent's console, or a message box.
#include "window_console.h"

#include <windows.h>

void tell_user(const std::string& text, bool error, const char* title) {
    const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE stream = GetStdHandle(which);
    // The parent's console is attached only when no standard handle was inherited; CONOUT$ then
    // takes the text whether it is an error or not.
    if ((stream == nullptr || stream == INVALID_HANDLE_VALUE) &&
        AttachConsole(ATTACH_PARENT_PROCESS)) {
        stream = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    }
    DWORD written = 0;
    // Anything less than the whole text written counts as a failure, and the message box shows the
    // text instead.
    if (stream != nullptr && stream != INVALID_HANDLE_VALUE &&
        WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size()) {
        return;
    }
    MessageBoxA(nullptr, text.c_str(), title, MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
