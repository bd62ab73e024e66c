// Fuzz target: image loading and the EEPROM size rule. Any file content (up to a little beyond the
// 32 KiB image store) is written to a temporary file and loaded over image buffers holding a known
// earlier content: the loaded length is the file's, capped at 32768; both buffers hold the file
// over that length and their earlier content beyond it; the size rule gives (Size + 1) * 128 from
// the work image's Size word, capped at 32768.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "image_store.h"

namespace {

std::string image_path;
int image_fd = -1;
bool image_in_memory = false;

void remove_image_file() {
    if (!image_in_memory && !image_path.empty())
        ::unlink(image_path.c_str());
}

// An in-memory file reached through its /proc path (a disk file would slow every run a
// hundredfold), or else a temporary file.
void make_image_file() {
    image_fd = memfd_create("quorvel-fuzz-image", 0);
    if (image_fd >= 0) {
        image_path = "/proc/self/fd/" + std::to_string(image_fd);
        image_in_memory = true;
        return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-fuzz-image-XXXXXX").string();
    image_fd = mkstemp(pattern.data());
    FUZZ_CHECK(image_fd >= 0);
    image_path = pattern;
    std::atexit(remove_image_file);
}

void write_image_file(const uint8_t* data, size_t size) {
    FUZZ_CHECK(::ftruncate(image_fd, 0) == 0);
    size_t written = 0;
    while (written < size) {
        const ssize_t result =
            ::pwrite(image_fd, data + written, size - written, static_cast<off_t>(written));
        FUZZ_CHECK(result > 0);
        written += static_cast<size_t>(result);
    }
}

// Earlier content of the two buffers, different from each other.
uint8_t earlier_work[IMAGE_SIZE];
uint8_t earlier_reference[IMAGE_SIZE];

void make_earlier_content() {
    for (size_t i = 0; i < static_cast<size_t>(IMAGE_SIZE); ++i) {
        earlier_work[i] = static_cast<uint8_t>(i * 13 + 5);
        earlier_reference[i] = static_cast<uint8_t>(i * 29 + 1);
    }
}

void check_size_rule() {
    const uint32_t size_word = image_work[124] | (image_work[125] << 8);
    const int64_t bytes = (int64_t{size_word} + 1) * 128;
    const int32_t expected = bytes > IMAGE_SIZE ? IMAGE_SIZE : static_cast<int32_t>(bytes);
    const int32_t rule = image_eeprom_size();
    FUZZ_CHECK(rule == expected);
    FUZZ_CHECK(rule >= 128 && rule <= IMAGE_SIZE && rule % 128 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (image_path.empty()) {
        make_image_file();
        make_earlier_content();
        // A path that cannot be opened: refused, the length untouched, nothing loaded.
        int32_t length = -7;
        std::memset(image_work, 0x11, IMAGE_SIZE);
        FUZZ_CHECK(load_bin_file((image_path + ".missing").c_str(), length) == 0);
        FUZZ_CHECK(length == -7);
        FUZZ_CHECK(image_work[0] == 0x11 && image_work[IMAGE_SIZE - 1] == 0x11);
    }
    write_image_file(data, size);
    std::memcpy(image_work, earlier_work, IMAGE_SIZE);
    std::memcpy(image_reference, earlier_reference, IMAGE_SIZE);
    check_size_rule();

    int32_t length = -1;
    FUZZ_CHECK(load_bin_file(image_path.c_str(), length) == 1);
    const size_t expected_length = size < static_cast<size_t>(IMAGE_SIZE) ? size : IMAGE_SIZE;
    FUZZ_CHECK(length == static_cast<int32_t>(expected_length));
    if (expected_length > 0) {
        FUZZ_CHECK(std::memcmp(image_work, data, expected_length) == 0);
        FUZZ_CHECK(std::memcmp(image_reference, data, expected_length) == 0);
    }
    const size_t rest = IMAGE_SIZE - expected_length;
    FUZZ_CHECK(std::memcmp(image_work + expected_length, earlier_work + expected_length, rest) ==
               0);
    FUZZ_CHECK(std::memcmp(image_reference + expected_length, earlier_reference + expected_length,
                           rest) == 0);
    check_size_rule();
    return 0;
}
