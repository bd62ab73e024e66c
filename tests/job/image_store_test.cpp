// The image store: loading image files into the two buffers, and the SII Size word rule.
#include "image_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint8_t WORK_FILL = 0x5A;
constexpr uint8_t REFERENCE_FILL = 0xA5;
constexpr int32_t LENGTH_UNSET = -7;

// Each test gets its own directory and known buffer contents (the buffers are process-wide).
class image_store_test : public testing::Test {
  protected:
    image_store_test() {
        dir = fs::temp_directory_path() /
              ("quorvel_image_store_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        std::memset(image_work, WORK_FILL, IMAGE_SIZE);
        std::memset(image_reference, REFERENCE_FILL, IMAGE_SIZE);
    }
    ~image_store_test() override {
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
        return bytes;
    }
    static bool all_of(const uint8_t* buffer, size_t from, size_t to, uint8_t value) {
        return std::all_of(buffer + from, buffer + to, [&](uint8_t b) { return b == value; });
    }
    static bool holds(const uint8_t* buffer, const std::vector<uint8_t>& bytes, size_t count) {
        return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
                          buffer);
    }

    fs::path dir;
};

TEST_F(image_store_test, paths_that_cannot_be_read_give_0_and_change_nothing) {
    struct path_case {
        const char* name;
        std::string path;
    };
    const std::vector<path_case> cases = {
        {"missing file", (dir / "missing.bin").string()},
        {"directory", dir.string()},
        {"missing directory", (dir / "no" / "such.bin").string()},
        {"empty path", ""},
    };
    for (const auto& c : cases) {
        int32_t length = LENGTH_UNSET;
        EXPECT_EQ(load_bin_file(c.path.c_str(), length), 0) << c.name;
        EXPECT_EQ(length, LENGTH_UNSET) << c.name;
    }
    int32_t length = LENGTH_UNSET;
    EXPECT_EQ(load_bin_file(nullptr, length), 0);
    EXPECT_EQ(length, LENGTH_UNSET);
    EXPECT_TRUE(all_of(image_work, 0, IMAGE_SIZE, WORK_FILL));
    EXPECT_TRUE(all_of(image_reference, 0, IMAGE_SIZE, REFERENCE_FILL));
}

// A file that opens but fails at its first read (here: memory not mapped at address 0).
TEST_F(image_store_test, file_failing_at_its_first_read_gives_0) {
    const char* path = "/proc/self/mem";
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not available";
    int32_t length = LENGTH_UNSET;
    EXPECT_EQ(load_bin_file(path, length), 0);
    EXPECT_EQ(length, LENGTH_UNSET);
    EXPECT_TRUE(all_of(image_work, 0, IMAGE_SIZE, WORK_FILL));
    EXPECT_TRUE(all_of(image_reference, 0, IMAGE_SIZE, REFERENCE_FILL));
}

TEST_F(image_store_test, unreadable_file_gives_0) {
    const std::string path = write_file("locked.bin", pattern(64, 1));
    fs::permissions(path, fs::perms::none);
    if (access(path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "permissions do not bind this user";
    int32_t length = LENGTH_UNSET;
    EXPECT_EQ(load_bin_file(path.c_str(), length), 0);
    EXPECT_EQ(length, LENGTH_UNSET);
    EXPECT_TRUE(all_of(image_work, 0, IMAGE_SIZE, WORK_FILL));
}

// Files of these sizes load their first min(size, 32768) bytes into both buffers; the rest of
// each buffer keeps what it held.
TEST_F(image_store_test, file_sizes_load_at_most_32768_bytes) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{32767}, size_t{32768},
                              size_t{32769}, size_t{40000}}) {
        std::memset(image_work, WORK_FILL, IMAGE_SIZE);
        std::memset(image_reference, REFERENCE_FILL, IMAGE_SIZE);
        const auto bytes = pattern(size, static_cast<uint8_t>(size));
        const std::string path = write_file("image_" + std::to_string(size) + ".bin", bytes);
        int32_t length = LENGTH_UNSET;
        ASSERT_EQ(load_bin_file(path.c_str(), length), 1) << size;
        const size_t loaded = std::min<size_t>(size, IMAGE_SIZE);
        EXPECT_EQ(length, static_cast<int32_t>(loaded)) << size;
        EXPECT_TRUE(holds(image_work, bytes, loaded)) << size;
        EXPECT_TRUE(holds(image_reference, bytes, loaded)) << size;
        EXPECT_TRUE(all_of(image_work, loaded, IMAGE_SIZE, WORK_FILL)) << size;
        EXPECT_TRUE(all_of(image_reference, loaded, IMAGE_SIZE, REFERENCE_FILL)) << size;
    }
}

TEST_F(image_store_test, line_end_and_end_of_file_bytes_load_unchanged) {
    const std::vector<uint8_t> bytes = {0x0D, 0x0A, 0x0A, 0x0D, 0x1A, 0x00, 0xFF, 0x0D, 0x0A};
    const std::string path = write_file("text_like.bin", bytes);
    int32_t length = LENGTH_UNSET;
    ASSERT_EQ(load_bin_file(path.c_str(), length), 1);
    EXPECT_EQ(length, static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(holds(image_work, bytes, bytes.size()));
    EXPECT_TRUE(holds(image_reference, bytes, bytes.size()));
}

TEST_F(image_store_test, short_file_after_a_long_one_overwrites_only_the_front) {
    const auto long_file = pattern(2048, 3);
    const auto short_file = pattern(100, 200);
    int32_t length = 0;
    ASSERT_EQ(load_bin_file(write_file("long.bin", long_file).c_str(), length), 1);
    // What a read-back leaves in the work image after the first job.
    const auto read_back = pattern(2048, 77);
    std::copy(read_back.begin(), read_back.end(), image_work);

    ASSERT_EQ(load_bin_file(write_file("short.bin", short_file).c_str(), length), 1);
    EXPECT_EQ(length, 100);
    EXPECT_TRUE(holds(image_work, short_file, 100));
    EXPECT_TRUE(holds(image_reference, short_file, 100));
    EXPECT_TRUE(std::equal(long_file.begin() + 100, long_file.end(), image_reference + 100));
    EXPECT_TRUE(std::equal(read_back.begin() + 100, read_back.end(), image_work + 100));
}

// An Intel HEX file (first non-blank character ':' and every line a record) loads its decoded
// bytes: a user who saved with `read -o x.hex` writes back what was read, not the text.
TEST_F(image_store_test, intel_hex_file_loads_its_decoded_bytes) {
    const std::vector<uint8_t> image = pattern(40, 3);
    std::string text = "\r\n  :10000000";
    const auto record = [&text](size_t at, size_t count, const std::vector<uint8_t>& bytes) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ":%02X%04X00", static_cast<unsigned>(count),
                      static_cast<unsigned>(at));
        std::string line = digits;
        uint8_t sum = static_cast<uint8_t>(count + (at >> 8) + (at & 0xFF));
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(digits, sizeof digits, "%02X", bytes[at + i]);
            line += digits;
            sum = static_cast<uint8_t>(sum + bytes[at + i]);
        }
        std::snprintf(digits, sizeof digits, "%02X\r\n", static_cast<uint8_t>(0x100 - sum) & 0xFF);
        return line + digits;
    };
    text = "\r\n  " + record(0, 16, image) + record(16, 16, image) + record(32, 8, image) +
           ":00000001FF\r\n";
    int32_t length = LENGTH_UNSET;
    ASSERT_EQ(load_bin_file(write_file("image.hex", {text.begin(), text.end()}).c_str(), length),
              1);
    EXPECT_EQ(length, 40);
    EXPECT_TRUE(holds(image_work, image, 40));
    EXPECT_TRUE(holds(image_reference, image, 40));

    // By content, not by name: the same text under a .bin name loads the same bytes.
    std::memset(image_work, WORK_FILL, IMAGE_SIZE);
    ASSERT_EQ(load_bin_file(write_file("named.bin", {text.begin(), text.end()}).c_str(), length),
              1);
    EXPECT_TRUE(holds(image_work, image, 40));
}

// A file that starts like Intel HEX but holds a line that is no record cannot be read: result 0,
// buffers unchanged, and the reason names the line.
TEST_F(image_store_test, malformed_intel_hex_cannot_be_read) {
    const std::string text = ":0400000001020304F2\n:04000400AABBCCDD00\n:00000001FF\n";
    const std::string path = write_file("bad.hex", {text.begin(), text.end()});
    int32_t length = LENGTH_UNSET;
    EXPECT_EQ(load_bin_file(path.c_str(), length), 0);
    EXPECT_EQ(length, LENGTH_UNSET);
    EXPECT_TRUE(all_of(image_work, 0, IMAGE_SIZE, WORK_FILL));
    EXPECT_TRUE(all_of(image_reference, 0, IMAGE_SIZE, REFERENCE_FILL));
    std::string reason;
    EXPECT_FALSE(image_file_readable(path.c_str(), reason));
    EXPECT_NE(reason.find("line 2"), std::string::npos) << reason;
}

// A binary file whose first byte happens to be ':' is no HEX text: it loads raw.
TEST_F(image_store_test, binary_file_starting_with_a_colon_loads_raw) {
    std::vector<uint8_t> bytes = pattern(64, 9);
    bytes[0] = ':';
    bytes[5] = 0x00;
    int32_t length = LENGTH_UNSET;
    ASSERT_EQ(load_bin_file(write_file("colon.bin", bytes).c_str(), length), 1);
    EXPECT_EQ(length, 64);
    EXPECT_TRUE(holds(image_work, bytes, 64));
    // Leading blanks before other bytes are raw bytes too.
    const std::vector<uint8_t> blanks = {' ', '\n', 0x00, 0x01};
    ASSERT_EQ(load_bin_file(write_file("blanks.bin", blanks).c_str(), length), 1);
    EXPECT_EQ(length, 4);
    EXPECT_TRUE(holds(image_work, blanks, 4));
}

// Why a file cannot be read, for `quorvel write` to say before it opens the adapter.
TEST_F(image_store_test, readable_check_names_the_reason) {
    std::string reason;
    EXPECT_TRUE(image_file_readable(write_file("ok.bin", pattern(8, 1)).c_str(), reason));
    EXPECT_FALSE(image_file_readable((dir / "missing.bin").string().c_str(), reason));
    EXPECT_NE(reason.find("no such file"), std::string::npos) << reason;
    EXPECT_FALSE(image_file_readable(dir.string().c_str(), reason));
    EXPECT_NE(reason.find("is a directory"), std::string::npos) << reason;
}

// The SII Size word (bytes 124-125 of the work image): (Size + 1) * 128 bytes, at most 32768.
TEST_F(image_store_test, size_word_gives_the_eeprom_size) {
    struct size_case {
        uint16_t size_word;
        int32_t bytes;
    };
    const std::vector<size_case> cases = {
        {0, 128},     {1, 256},     {15, 2048},      {31, 4096},      {254, 32640},
        {255, 32768}, {256, 32768}, {0x0100, 32768}, {0x7FFF, 32768}, {0xFFFF, 32768},
    };
    for (const auto& c : cases) {
        image_work[124] = static_cast<uint8_t>(c.size_word & 0xFF);
        image_work[125] = static_cast<uint8_t>(c.size_word >> 8);
        image_reference[124] = 0x00;  // the rule reads the work image only
        image_reference[125] = 0x00;
        EXPECT_EQ(image_eeprom_size(), c.bytes) << "Size " << c.size_word;
    }
}

}  // namespace
