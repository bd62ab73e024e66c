// The EEPROM image store: the work image, its reference copy, file loading and the size rule.
#include "image_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checked_file.h"
#include "ecat_frame.h"
#include "intel_hex.h"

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

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Intel HEX is printable text; an SII image always holds bytes outside it (its checksum
// word's high byte is zero), so a binary file that merely starts with ':' stays binary.
bool is_text(const std::string& bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!is_blank(byte) && (byte < 0x20 || byte > 0x7E))
            return false;
    }
    return true;
}

// What a file holds for the job: raw image bytes, or the image that its Intel HEX text decodes
// to. `raw` bytes go straight into `destination` (at most `capacity`, as the raw load reads
// them); decoded ones are kept in `decoded` until the text has proved sound.
enum class file_content { raw, hex, unreadable };

// Reads the file: raw bytes into `destination`, byte by byte as the image store always read
// them; a file whose first non-blank character is ':' and which is text is read whole and
// parsed as Intel HEX into `decoded`. `reason` says why a file cannot be read.
file_content read_image_file(const char* path, uint8_t* destination, int32_t capacity,
                             int32_t& count, std::vector<uint8_t>& decoded, std::string& reason) {
    count = 0;
    std::error_code status_error;
    if (std::filesystem::is_directory(path, status_error)) {
        // fopen("rb") succeeds on a directory on Linux and the first read then fails.
        reason = file_error_reason(EISDIR);
        return file_content::unreadable;
    }
    errno = 0;
    const file_handle file(std::fopen(path, "rb"));  // binary: 0x0D 0x0A stays two bytes
    if (!file) {
        reason = file_error_reason(errno != 0 ? errno : ENOENT);
        return file_content::unreadable;
    }
    // The leading blanks, held back until it is known whether the file is text.
    std::string head;
    int c = std::getc(file.get());
    while (c != EOF && is_blank(c) && head.size() < static_cast<size_t>(capacity)) {
        head.push_back(static_cast<char>(c));
        c = std::getc(file.get());
    }
    if (c == ':') {
        std::string text = head;
        text.push_back(':');
        while (text.size() <= INTEL_HEX_TEXT_BYTES_MAX && (c = std::getc(file.get())) != EOF)
            text.push_back(static_cast<char>(c));
        if (is_text(text)) {
            const sii_load_status parsed =
                intel_hex_parse(text, static_cast<size_t>(capacity), decoded);
            if (!parsed.ok()) {
                reason = parsed.message;
                return file_content::unreadable;
            }
            return file_content::hex;
        }
        // Binary after all: the bytes read so far are the image's first bytes.
        count = static_cast<int32_t>(std::min(text.size(), static_cast<size_t>(capacity)));
        std::memcpy(destination, text.data(), static_cast<size_t>(count));
        return file_content::raw;
    }
    std::memcpy(destination, head.data(), head.size());
    count = static_cast<int32_t>(head.size());
    while (c != EOF && count < capacity) {
        destination[count++] = static_cast<uint8_t>(c);
        if (count < capacity)
            c = std::getc(file.get());
    }
    // A read error before the first byte means the path could not be read at all; a later one
    // ends the image early as if the file ended there.
    if (count == 0 && std::ferror(file.get())) {
        reason = file_error_reason(errno != 0 ? errno : EIO);
        return file_content::unreadable;
    }
    return file_content::raw;
}

}  // namespace

int load_bin_file(const char* path, int32_t& length) {
    if (path == nullptr)
        return 0;
    std::vector<uint8_t> decoded;
    std::string reason;
    int32_t count = 0;
    switch (read_image_file(path, image_work, IMAGE_SIZE, count, decoded, reason)) {
        case file_content::unreadable:
            return 0;
        case file_content::hex:
            count = static_cast<int32_t>(decoded.size());
            std::memcpy(image_work, decoded.data(), decoded.size());
            break;
        case file_content::raw:
            break;
    }
    length = count;
    std::memcpy(image_reference, image_work, static_cast<size_t>(count));
    return 1;
}

bool image_file_readable(const char* path, std::string& reason) {
    if (path == nullptr) {
        reason = "no file named";
        return false;
    }
    std::vector<uint8_t> scratch(IMAGE_SIZE);
    std::vector<uint8_t> decoded;
    int32_t count = 0;
    return read_image_file(path, scratch.data(), IMAGE_SIZE, count, decoded, reason) !=
           file_content::unreadable;
}

int32_t image_eeprom_size() {
    const uint32_t size_word = ecat_get_u16(image_work, IMAGE_SIZE, SII_SIZE_WORD_OFFSET);
    // Up to 8 MiB for Size 0xFFFF: 32-bit arithmetic, then capped at the largest EEPROM handled.
    const uint32_t bytes = (size_word + 1) * SII_SIZE_UNIT_BYTES;
    return bytes > static_cast<uint32_t>(IMAGE_SIZE) ? IMAGE_SIZE : static_cast<int32_t>(bytes);
}
