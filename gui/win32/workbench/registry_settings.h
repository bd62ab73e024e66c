// The workbench's remembered settings in the per-user registry key
// HKCU\Software\Quorvel\Workbench: one string value per key, UTF-8 outside, UTF-16 in the key.
#pragma once

#include <windows.h>

#include <string>

#include "workbench_settings.h"

class registry_settings final : public workbench_settings {
  public:
    // `subkey` under HKEY_CURRENT_USER; tests pass a key of their own.
    explicit registry_settings(const std::wstring& subkey = L"Software\\Quorvel\\Workbench");
    ~registry_settings() override;
    registry_settings(const registry_settings&) = delete;
    registry_settings& operator=(const registry_settings&) = delete;

    // False when the key could not be opened or made: values are then kept in memory only.
    bool opened() const { return key_ != nullptr; }
    std::string value(const std::string& key) const override;
    void set_value(const std::string& key, const std::string& value) override;

  private:
    HKEY key_ = nullptr;
    memory_settings fallback_;
};
