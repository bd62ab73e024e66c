// The EEPROM image store: the work image, its reference copy, file loading and the size rule.
#include "image_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ecat_frame.h"

uint8_t image_work[IMAGE_SIZE] = {};
uint8_t image_reference[IMAGE_SIZE] = {};

namespace {

// SII word 0x003E: EEPROM capacity in kilobits (128-byte units), minus one.
constexpr size_t SII_SIZE_WORD_OFFSET = 124;
constexpr int32_t SII_SIZE_UNIT_BYTES = 128;

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// fopen("rb") succeeds on a directory on Linux and the first read then fails: a directory is a
// path that cannot be read, not an empty image.
bool is_directory(std::FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int load_bin_file(const char* path, int32_t& length) {
    if (path == nullptr)
        return 0;
    const file_handle file(std::fopen(path, "rb"));  // binary: 0x0D 0x0A stays two bytes
    if (!file || is_directory(file.get()))
        return 0;

    int32_t count = 0;
    while (count < IMAGE_SIZE) {
        const int byte = std::getc(file.get());
        if (byte == EOF)
            break;
        image_work[count++] = static_cast<uint8_t>(byte);
    }
    // A read error before the first byte means the path could not be read at all; a later one
    // ends the image early as if the file ended there.
    if (count == 0 && std::ferror(file.get()))
        return 0;

    length = count;
    std::memcpy(image_reference, image_work, static_cast<size_t>(count));
    return 1;
}

int32_t image_eeprom_size() {
    const uint32_t size_word = ecat_get_u16(image_work, IMAGE_SIZE, SII_SIZE_WORD_OFFSET);
    // Up to 8 MiB for Size 0xFFFF: 32-bit arithmetic, then capped at the largest EEPROM handled.
    const uint32_t bytes = (size_word + 1) * SII_SIZE_UNIT_BYTES;
    return bytes > static_cast<uint32_t>(IMAGE_SIZE) ? IMAGE_SIZE : static_cast<int32_t>(bytes);
}
