// The backup folder, backup file names and atomic no-overwrite writes.
#include "backup_store.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform_file.h"

namespace {

// Names tried after the first one before giving up (backups made within the same second).
constexpr int NAME_SUFFIXES_MAX = 1000;

}  // namespace

std::string backup_default_folder(const char* xdg_state_home, const char* home) {
    // The XDG base directory rules ignore relative paths.
    if (xdg_state_home != nullptr &&
        (xdg_state_home[0] == '/' || std::filesystem::path(xdg_state_home).is_absolute()))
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
    std::string reason;
    if (!platform_folder_accepts_files(folder, reason)) {
        error = "backup folder not writable: cannot make a file in " + folder + ": " + reason;
        return false;
    }
    return true;
}

std::string backup_file_name(const backup_identity& identity, std::time_t utc_time) {
    // The civil UTC date and time from the calendar arithmetic of <chrono> (no C library call,
    // whose thread-safe form differs between systems).
    using namespace std::chrono;
    const sys_seconds when{seconds{utc_time}};
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time_of_day{when - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time_of_day.hours().count()),
                  static_cast<int>(time_of_day.minutes().count()),
                  static_cast<int>(time_of_day.seconds().count()));
    char name[160];
    std::snprintf(name, sizeof name, "vendor-%08X_product-%08X_serial-%08X_slave-%d_%s.bin",
                  identity.vendor_id, identity.product_code, identity.serial, identity.position,
                  stamp);
    return name;
}

bool backup_write(const std::string& folder, const backup_identity& identity, std::time_t utc_time,
                  std::span<const uint8_t> bytes, std::string& path, std::string& error) {
    const std::string name = backup_file_name(identity, utc_time);
    const std::string stem = name.substr(0, name.size() - 4);
    auto name_for = [&](int attempt) {
        return attempt == 1 ? name : stem + "-" + std::to_string(attempt) + ".bin";
    };
    std::string reason;
    if (!platform_create_new_file(folder, name_for, NAME_SUFFIXES_MAX + 1, bytes, path, reason)) {
        error = "cannot write a backup in " + folder + ": " + reason;
        return false;
    }
    return true;
}
