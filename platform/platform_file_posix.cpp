// Durable file writes on POSIX: O_EXCL temporary files, fsync, rename, and link() for new files.
#include "platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens a new file `stem` plus a random suffix; -1 (errno set) when none could be made within
// the bound. Made with 0666 so that the process's umask gives it the usual permissions.
int create_temporary(const std::string& stem, std::string& temporary) {
    constexpr int attempts_max = 16;
    std::random_device random;
    for (int attempt = 0; attempt < attempts_max; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
        temporary = stem + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes and flushes `bytes` into a new temporary file named after `stem`; false with `error`.
bool write_temporary(const std::string& stem, std::span<const uint8_t> bytes,
                     const struct stat* mode_of, std::string& temporary, std::string& error) {
    const int fd = create_temporary(stem, temporary);
    if (fd < 0) {
        error = "cannot create a temporary file " + temporary + ": " + errno_text(errno);
        return false;
    }
    const bool written = write_all(fd, bytes) &&
                         (mode_of == nullptr || ::fchmod(fd, mode_of->st_mode & 07777) == 0) &&
                         ::fsync(fd) == 0;
    const int saved = errno;
    if (::close(fd) != 0 || !written) {
        error = "cannot write " + temporary + ": " + errno_text(written ? errno : saved);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool platform_replace_file(const std::string& path, std::span<const uint8_t> bytes,
                           std::string& error) {
    struct stat existing {};
    const bool keep_mode = ::stat(path.c_str(), &existing) == 0;
    std::string temporary;
    if (!write_temporary(path, bytes, keep_mode ? &existing : nullptr, temporary, error))
        return false;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path + ": " + errno_text(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool platform_create_new_file(const std::string& folder,
                              const std::function<std::string(int attempt)>& name_for,
                              int names_max, std::span<const uint8_t> bytes, std::string& path,
                              std::string& error) {
    std::string temporary;
    if (!write_temporary(folder + "/.quorvel-new", bytes, nullptr, temporary, error))
        return false;
    // link() makes the final name atomically and fails where it exists: nothing is replaced.
    int reason = 0;
    for (int attempt = 1; attempt <= names_max; ++attempt) {
        const std::string candidate = folder + "/" + name_for(attempt);
        if (::link(temporary.c_str(), candidate.c_str()) == 0) {
            ::unlink(temporary.c_str());
            path = candidate;
            return true;
        }
        reason = errno;
        if (reason != EEXIST)
            break;
    }
    error = errno_text(reason);
    ::unlink(temporary.c_str());
    return false;
}

bool platform_folder_accepts_files(const std::string& folder, std::string& error) {
    std::string temporary;
    const int fd = create_temporary(folder + "/.quorvel-probe", temporary);
    if (fd < 0) {
        error = errno_text(errno);
        return false;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}
