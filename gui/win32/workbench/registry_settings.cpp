// The workbench's settings as REG_SZ values of its per-user key.
#include "registry_settings.h"

#include <vector>

#include "wide_text.h"

// Opens the key with only query and set rights, and creates it if it does not exist yet. On
// failure key_ stays null, and from then on value and set_value go to fallback_ instead. The
// values then last only as long as this object.
registry_settings::registry_settings(const std::wstring& subkey) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
        key_ = key;
}

registry_settings::~registry_settings() {
    if (key_ != nullptr)
        RegCloseKey(key_);
}

// Makes two queries. The first passes no buffer and gets only the type and the stored size in
// bytes. A missing value, a value that is not a string type, or an empty value gives an empty
// string.
std::string registry_settings::value(const std::string& key) const {
    if (key_ == nullptr)
        return fallback_.value(key);
    const std::wstring name = wide_of(key);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0)
        return {};
    // Room for a terminating NUL the stored value may lack.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &bytes) != ERROR_SUCCESS)
        return {};
    // The string_view stops at the first NUL. For example, a stored size of 10 bytes gives a
    // buffer of 10 / 2 + 1 = 6 characters, so the extra zero ends the text even when the stored
    // bytes lack one.
    return utf8_of(std::wstring_view(text.data()));
}

void registry_settings::set_value(const std::string& key, const std::string& value) {
    if (key_ == nullptr) {
        fallback_.set_value(key, value);
        return;
    }
    const std::wstring name = wide_of(key);
    const std::wstring text = wide_of(value);
    // The size counts the terminating NUL. For example, "abc" is stored as (3 + 1) * 2 = 8 bytes.
    RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}
