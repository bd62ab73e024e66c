// The workbench's remembered settings as keys and text values: Qt's settings on Linux, the
// per-user registry key on Windows, a map in tests.
#pragma once

#include <map>
#include <string>

class workbench_settings {
  public:
    virtual ~workbench_settings() = default;
    // The value of `key`; empty when never set.
    virtual std::string value(const std::string& key) const = 0;
    virtual void set_value(const std::string& key, const std::string& value) = 0;
};

// Settings kept in memory only (tests, and a window whose store cannot be opened).
class memory_settings final : public workbench_settings {
  public:
    std::string value(const std::string& key) const override {
        const auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }
    void set_value(const std::string& key, const std::string& value) override {
        values_[key] = value;
    }

  private:
    std::map<std::string, std::string> values_;
};

// The keys.
inline constexpr const char* WORKBENCH_KEY_ADAPTER = "adapter";
inline constexpr const char* WORKBENCH_KEY_BACKUP_FOLDER = "backup_folder";
inline constexpr const char* WORKBENCH_KEY_BACKUPS = "backups";          // "off" turns them off
inline constexpr const char* WORKBENCH_KEY_ESI_PATHS = "esi_paths";      // one a line
inline constexpr const char* WORKBENCH_KEY_LAST_FOLDER = "last_folder";  // of the file dialogs
// The last folder of each operation's file dialog: "folder_read", "folder_verify", ...
inline constexpr const char* WORKBENCH_KEY_FOLDER_PREFIX = "folder_";
