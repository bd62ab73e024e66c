// Backups of what a device command overwrites: one file per slave in a backup folder, never
// overwriting an earlier backup, never seen half-written.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

// $XDG_STATE_HOME/quorvel/backups when XDG_STATE_HOME is set and absolute, else
// ~/.local/state/quorvel/backups; empty when neither can be made (no HOME). Windows passes its
// LOCALAPPDATA folder as the state home (platform_state_home).
std::string backup_default_folder(const char* xdg_state_home, const char* home);

// Makes the folder (and its parents) when missing and proves that a file can be made in it.
// false with `error` otherwise; nothing is left behind either way.
bool backup_folder_ready(const std::string& folder, std::string& error);

// What names a backup file.
struct backup_identity {
    uint32_t vendor_id = 0;
    uint32_t product_code = 0;
    uint32_t serial = 0;
    int position = 0;
};

// "vendor-0000000A_product-00000B0C_serial-00000001_slave-2_20261217T052600Z.bin"; a name that
// already exists gets "-2", "-3", ... before ".bin".
std::string backup_file_name(const backup_identity& identity, std::time_t utc_time);

// Writes `bytes` into a new file of the folder: a temporary file, flushed to disk, then linked
// under its final name only where no file of that name exists. The path of the new file in
// `path`; false with `error` when it could not be written (nothing is left behind).
bool backup_write(const std::string& folder, const backup_identity& identity, std::time_t utc_time,
                  std::span<const uint8_t> bytes, std::string& path, std::string& error);

// A backup file found in a backup folder.
struct backup_entry {
    std::string path;
    backup_identity identity;
    std::string stamp;  // "20261217T052600Z" (with "-2"... where the second was shared)
};

// The backups in `folder` of the slave with this vendor ID, product code and serial number,
// newest first; files named otherwise are not backups and are left out.
std::vector<backup_entry> backup_list(const std::string& folder, uint32_t vendor_id,
                                      uint32_t product_code, uint32_t serial);
