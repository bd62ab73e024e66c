// Durable file writes on Windows: CREATE_NEW temporary files, FlushFileBuffers, ReplaceFile or
// MoveFileEx.
#include "platform_file.h"

#include <windows.h>

#include <cstdio>
#include <random>

namespace {

// The system's message for `code`, without the trailing line break.
std::string system_text(DWORD code) {
    char buffer[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "system error " + std::to_string(code);
    return text;
}

// Owns a file handle; closing is destruction.
class file_handle {
public:
    explicit file_handle(HANDLE handle) : handle_(handle) {}
    ~file_handle() { close(); }
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close() {
        if (!valid())
            return true;
        const bool ok = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

bool write_all(HANDLE file, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk_max = 1u << 30;
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, chunk_max));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Makes a new file `stem` plus a random suffix (CREATE_NEW: never an existing one).
HANDLE create_temporary(const std::string& stem, std::string& temporary) {
    constexpr int attempts_max = 16;
    std::random_device random;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < attempts_max; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
        temporary = stem + suffix;
        handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return handle;
}

// Writes and flushes `bytes` into a new temporary file named after `stem`; false with `error`.
bool write_temporary(const std::string& stem, std::span<const uint8_t> bytes,
                     std::string& temporary, std::string& error) {
    file_handle file(create_temporary(stem, temporary));
    if (!file.valid()) {
        error = "cannot create a temporary file " + temporary + ": " + system_text(GetLastError());
        return false;
    }
    // FlushFileBuffers: the content is on the disk before the name points at it.
    const bool written = write_all(file.get(), bytes) && FlushFileBuffers(file.get()) != 0;
    const DWORD reason = GetLastError();
    if (!file.close() || !written) {
        error = "cannot write " + temporary + ": " + system_text(written ? GetLastError() : reason);
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool platform_replace_file(const std::string& path, std::span<const uint8_t> bytes,
                           std::string& error) {
    std::string temporary;
    if (!write_temporary(path, bytes, temporary, error))
        return false;
    // An existing target is replaced with ReplaceFile, which keeps its attributes and access
    // rights as a rename over it would not; a new one (or where ReplaceFile cannot, e.g. on some
    // network shares) is made by one rename that replaces, returning once it is on the disk.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool existing_file = attributes != INVALID_FILE_ATTRIBUTES &&
                               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (existing_file && ReplaceFileA(path.c_str(), temporary.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                               nullptr, nullptr)) {
        return true;
    }
    if (!MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot rename " + temporary + " to " + path + ": " + system_text(GetLastError());
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

bool platform_create_new_file(const std::string& folder,
                              const std::function<std::string(int attempt)>& name_for,
                              int names_max, std::span<const uint8_t> bytes, std::string& path,
                              std::string& error) {
    std::string temporary;
    if (!write_temporary(folder + "/.quorvel-new", bytes, temporary, error))
        return false;
    // Without MOVEFILE_REPLACE_EXISTING the rename fails where the name exists: nothing replaced.
    DWORD reason = ERROR_FILE_EXISTS;
    for (int attempt = 1; attempt <= names_max; ++attempt) {
        const std::string candidate = folder + "/" + name_for(attempt);
        if (MoveFileExA(temporary.c_str(), candidate.c_str(), MOVEFILE_WRITE_THROUGH)) {
            path = candidate;
            return true;
        }
        reason = GetLastError();
        if (reason != ERROR_ALREADY_EXISTS && reason != ERROR_FILE_EXISTS)
            break;
    }
    error = system_text(reason);
    DeleteFileA(temporary.c_str());
    return false;
}

bool platform_folder_accepts_files(const std::string& folder, std::string& error) {
    std::string temporary;
    file_handle probe(create_temporary(folder + "/.quorvel-probe", temporary));
    if (!probe.valid()) {
        error = system_text(GetLastError());
        return false;
    }
    probe.close();
    DeleteFileA(temporary.c_str());
    return true;
}
