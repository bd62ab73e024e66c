// The backup folder, backup file names and atomic no-overwrite writes.
#include "backup_store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "platform_file.h"

namespace {

// Names tried after the first one before giving up (backups made within the same second).
constexpr int NAME_SUFFIXES_MAX = 1000;

}  // namespace

// The XDG folder is taken only when it is absolute; a relative or empty value falls through to
// HOME. For example, XDG_STATE_HOME "state" with HOME "/home/u" gives
// "/home/u/.local/state/quorvel/backups".
std::string backup_default_folder(const char* xdg_state_home, const char* home) {
    // The XDG base directory rules ignore relative paths.
    if (xdg_state_home != nullptr &&
        (xdg_state_home[0] == '/' || std::filesystem::path(xdg_state_home).is_absolute()))
        return std::string(xdg_state_home) + "/quorvel/backups";
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/state/quorvel/backups";
    // An empty result means neither variable was usable; backup_folder_ready turns it into an
    // error.
    return {};
}

bool backup_folder_ready(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "no backup folder: set XDG_STATE_HOME or HOME, or give --backup-dir";
        return false;
    }
    // The error_code overloads report failures as messages instead of exceptions, and an existing
    // folder is not an error.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot make the backup folder " + folder + ": " + ec.message();
        return false;
    }
    std::string reason;
    // A folder that exists can still refuse new files, so a file is actually tried there.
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
    // Worked example: utc_time 90061 is one day plus 3661 seconds, so the stamp is
    // "19700102T010101Z".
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
    // The IDs are eight uppercase hex digits and the position is decimal, matching the pattern
    // backup_list parses back.
    std::snprintf(name, sizeof name, "vendor-%08X_product-%08X_serial-%08X_slave-%d_%s.bin",
                  identity.vendor_id, identity.product_code, identity.serial, identity.position,
                  stamp);
    return name;
}

bool backup_write(const std::string& folder, const backup_identity& identity, std::time_t utc_time,
                  std::span<const uint8_t> bytes, std::string& path, std::string& error) {
    const std::string name = backup_file_name(identity, utc_time);
    // The last four characters are ".bin", so a later attempt gives "...Z-2.bin", "...Z-3.bin" and
    // so on.
    const std::string stem = name.substr(0, name.size() - 4);
    auto name_for = [&](int attempt) {
        return attempt == 1 ? name : stem + "-" + std::to_string(attempt) + ".bin";
    };
    std::string reason;
    // Attempt 1 is the plain name; the limit also counts it, beyond the NAME_SUFFIXES_MAX suffixed
    // names.
    if (!platform_create_new_file(folder, name_for, NAME_SUFFIXES_MAX + 1, bytes, path, reason)) {
        error = "cannot write a backup in " + folder + ": " + reason;
        return false;
    }
    return true;
}

std::vector<backup_entry> backup_list(const std::string& folder, uint32_t vendor_id,
                                      uint32_t product_code, uint32_t serial) {
    std::vector<backup_entry> found;
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields no entries, so the list is empty.
    for (const auto& file : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = file.path().filename().string();
        backup_entry entry;
        char stamp[40] = {};
        int consumed = 0;
        // The name backup_file_name makes, with an optional "-N" after the stamp.
        if (std::sscanf(name.c_str(), "vendor-%8X_product-%8X_serial-%8X_slave-%d_%39[0-9TZ-]%n",
                        &entry.identity.vendor_id, &entry.identity.product_code,
                        &entry.identity.serial, &entry.identity.position, stamp, &consumed) != 5 ||
            name.substr(static_cast<size_t>(consumed)) != ".bin")
            continue;
        // The position is not compared, so backups of the same device taken at other positions are
        // listed too.
        if (entry.identity.vendor_id != vendor_id || entry.identity.product_code != product_code ||
            entry.identity.serial != serial)
            continue;
        entry.path = file.path().string();
        entry.stamp = stamp;
        found.push_back(std::move(entry));
    }
    // The stamp sorts as text; of one second, "-N" counts up.
    auto key = [](const backup_entry& e) {
        // A plain stamp counts as 1, so "...Z" maps to ("...Z", 1) and "...Z-2" to ("...Z", 2).
        const size_t dash = e.stamp.find('-');
        const int n = dash == std::string::npos ? 1 : std::atoi(e.stamp.c_str() + dash + 1);
        return std::make_pair(e.stamp.substr(0, dash), n);
    };
    // Descending order puts the newest second first and, within a second, the highest suffix.
    std::sort(found.begin(), found.end(),
              [&key](const backup_entry& a, const backup_entry& b) { return key(a) > key(b); });
    return found;
}
