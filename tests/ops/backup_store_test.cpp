// Backups: the default folder, file names, never overwriting, and refusing an unusable folder.
#include "backup_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Each test uses a folder in the system temp directory named after the process id. It is removed
// before and after every test so a leftover from an earlier run cannot change a result.
class backup_store : public ::testing::Test {
  protected:
    std::filesystem::path folder_ = std::filesystem::temp_directory_path() /
                                    ("quorvel_backup_test_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::remove_all(folder_); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
    static std::vector<uint8_t> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// The state directory is used only when it is a non-empty absolute path. Null, empty or relative
// values fall back to the home directory plus .local/state, and with neither available the result
// is an empty string.
TEST_F(backup_store, default_folder_follows_xdg_state_home_else_home) {
    EXPECT_EQ(backup_default_folder("/state", "/home/u"), "/state/quorvel/backups");
    EXPECT_EQ(backup_default_folder(nullptr, "/home/u"), "/home/u/.local/state/quorvel/backups");
    EXPECT_EQ(backup_default_folder("", "/home/u"), "/home/u/.local/state/quorvel/backups");
    EXPECT_EQ(backup_default_folder("relative", "/home/u"), "/home/u/.local/state/quorvel/backups");
    EXPECT_EQ(backup_default_folder(nullptr, nullptr), "");
}

TEST_F(backup_store, name_holds_vendor_product_serial_position_and_utc_time) {
    const std::time_t t = 1797485160;  // 2026-12-17 05:26:00 UTC
    // Vendor, product and serial are printed as eight uppercase hex digits, the position in
    // decimal, and the time in UTC as date T time Z.
    EXPECT_EQ(backup_file_name({0x51, 0x0D080001, 0x1234, 3}, t),
              "vendor-00000051_product-0D080001_serial-00001234_slave-3_20261217T052600Z.bin");
}

// Both writes share identity and timestamp, so they would get the same name; the second must still
// land in a new file. Exactly two entries in the folder shows no temporary file remains.
TEST_F(backup_store, never_overwrites_an_earlier_backup_and_leaves_no_temporary_file) {
    std::string ready_error;
    ASSERT_TRUE(backup_folder_ready(folder_.string(), ready_error)) << ready_error;
    const std::vector<uint8_t> first = {1, 2, 3, 4};
    const std::vector<uint8_t> second = {5, 6};
    std::string path1;
    std::string path2;
    std::string error;
    const backup_identity identity{0x51, 0x1000, 7, 1};
    ASSERT_TRUE(backup_write(folder_.string(), identity, 1000, first, path1, error)) << error;
    ASSERT_TRUE(backup_write(folder_.string(), identity, 1000, second, path2, error)) << error;
    EXPECT_NE(path1, path2);
    EXPECT_EQ(read(path1), first);
    EXPECT_EQ(read(path2), second);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              2);
}

// A path below a regular file cannot be created and an empty path is refused, each with a message.
// A write into a folder that does not exist fails too; it does not create the folder.
TEST_F(backup_store, a_folder_that_cannot_be_made_or_written_is_refused) {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path file = folder_ / "a_file";
    std::ofstream(file) << "x";
    std::string error;
    EXPECT_FALSE(backup_folder_ready((file / "backups").string(), error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(backup_folder_ready("", error));
    EXPECT_FALSE(error.empty());
    std::string path;
    EXPECT_FALSE(backup_write((folder_ / "missing").string(), {}, 0, std::vector<uint8_t>{1, 2},
                              path, error));
}

}  // namespace
