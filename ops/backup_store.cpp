// The backup folder, backup file names and atomic no-overwrite writes.
#include "backup_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Names tried after the first one before giving up (backups made within the same second).
constexpr int NAME_SUFFIXES_MAX = 1000;

std::string errno_text() {
    return std::strerror(errno);
}

// A temporary file in `folder`; its descriptor, or -1 with `error`.
int make_temporary(const std::string& folder, std::string& temporary, std::string& error) {
    std::vector<char> pattern(folder.begin(), folder.end());
    const char suffix[] = "/.quorvel-backup-XXXXXX";
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);  // with the terminating 0
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = "cannot make a file in " + folder + ": " + errno_text();
        return -1;
    }
    temporary = pattern.data();
    return fd;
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

}  // namespace

std::string backup_default_folder(const char* xdg_state_home, const char* home) {
    // The XDG base directory rules ignore relative paths.
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/')
        return std::string(xdg_state_home) + "/quorvel/backups";
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/state/quorvel/backups";
    return {};
}

bool backup_folder_ready(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no backup folder: set XDG_STATE_HOME or HOME, or give --backup-dir";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot make the backup folder " + folder + ": " + ec.message();
        return false;
    }
    std::string temporary;
    const int fd = make_temporary(folder, temporary, error);
    if (fd < 0) {
        error = "backup folder not writable: " + error;
        return false;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}

std::string backup_file_name(const backup_identity& identity, std::time_t utc_time) {
    std::tm parts{};
    gmtime_r(&utc_time, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    char name[160];
    std::snprintf(name, sizeof name, "vendor-%08X_product-%08X_serial-%08X_slave-%d_%s.bin",
                  identity.vendor_id, identity.product_code, identity.serial, identity.position,
                  stamp);
    return name;
}

bool backup_write(const std::string& folder, const backup_identity& identity, std::time_t utc_time,
                  std::span<const uint8_t> bytes, std::string& path, std::string& error) {
    std::string temporary;
    const int fd = make_temporary(folder, temporary, error);
    if (fd < 0)
        return false;
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int saved_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        error = "cannot write a backup in " + folder + ": " + std::strerror(saved_errno);
        return false;
    }
    // link() makes the final name atomically and fails where it exists: no backup is replaced.
    std::string name = backup_file_name(identity, utc_time);
    const std::string stem = name.substr(0, name.size() - 4);
    for (int suffix = 1; suffix <= NAME_SUFFIXES_MAX + 1; ++suffix) {
        if (suffix > 1)
            name = stem + "-" + std::to_string(suffix) + ".bin";
        const std::string candidate = folder + "/" + name;
        if (::link(temporary.c_str(), candidate.c_str()) == 0) {
            ::unlink(temporary.c_str());
            path = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    error = "cannot name a backup in " + folder + ": " + errno_text();
    ::unlink(temporary.c_str());
    return false;
}
