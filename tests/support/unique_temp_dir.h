// A new, empty folder of the test's own under the system's temporary folder (portable: no mkdtemp).
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace test_support {

// A fresh folder named `prefix` plus a random suffix; an empty path when none could be made.
inline std::filesystem::path make_unique_temp_dir(const std::string& prefix) {
    constexpr int attempts_max = 32;
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {};
    for (int attempt = 0; attempt < attempts_max; ++attempt) {
        const std::filesystem::path candidate = base / (prefix + std::to_string(random()));
        // create_directory is false, without an error, where the folder exists already.
        if (std::filesystem::create_directory(candidate, ec))
            return candidate;
        if (ec)
            return {};
    }
    return {};
}

}  // namespace test_support
