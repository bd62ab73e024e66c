// Lock places of a test on POSIX: a temporary folder of its own.
#include "adapter_lock_test_places.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

test_lock_places::test_lock_places() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-lock-test-XXXXXX").string();
    const char* folder = mkdtemp(pattern.data());
    EXPECT_NE(folder, nullptr);
    places_.push_back(folder != nullptr ? folder : "/nonexistent");
}

test_lock_places::~test_lock_places() {
    std::error_code ignored;
    fs::remove_all(places_.front(), ignored);
}

int64_t test_process_id() {
    return getpid();
}
