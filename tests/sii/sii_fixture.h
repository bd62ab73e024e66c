// Small SII images for the tests: a header with identity and a valid checksum, then whatever
// category words a test appends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sii_category_types.h"
#include "sii_checksum.h"
#include "sii_image.h"

namespace sii_test {

inline constexpr uint32_t VENDOR_ID = 0x00000A51;
inline constexpr uint32_t PRODUCT_CODE = 0x0D080001;
inline constexpr uint32_t REVISION = 0x00010002;
inline constexpr uint32_t SERIAL = 0x00001234;

// A 128-byte header: identity, Size word 15 (2 KiB), version 1, checksum right.
inline sii_image header_image() {
    sii_image image;
    image.bytes.assign(SII_HEADER_BYTES, 0);
    image.set_word(SII_WORD_PDI_CONTROL, 0x0C04);
    image.set_word(SII_WORD_SYNC_IMPULSE_LENGTH, 1000);
    image.set_dword(SII_WORD_VENDOR_ID, VENDOR_ID);
    image.set_dword(SII_WORD_PRODUCT_CODE, PRODUCT_CODE);
    image.set_dword(SII_WORD_REVISION, REVISION);
    image.set_dword(SII_WORD_SERIAL, SERIAL);
    image.set_word(SII_WORD_SIZE, 15);
    image.set_word(SII_WORD_VERSION, 1);
    sii_fix_checksum(image);
    return image;
}

inline void append_words(sii_image& image, std::initializer_list<uint16_t> words) {
    for (const uint16_t w : words) {
        image.bytes.push_back(static_cast<uint8_t>(w & 0xFF));
        image.bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
}

// A category: type, length in words, then the data padded to whole words.
inline void append_category(sii_image& image, uint16_t type, std::vector<uint8_t> data) {
    if (data.size() % 2)
        data.push_back(0);
    append_words(image, {type, static_cast<uint16_t>(data.size() / 2)});
    image.bytes.insert(image.bytes.end(), data.begin(), data.end());
}

// Strings category data: count, then each string as length and characters.
inline std::vector<uint8_t> strings_data(std::initializer_list<std::string> strings) {
    std::vector<uint8_t> data{static_cast<uint8_t>(strings.size())};
    for (const auto& s : strings) {
        data.push_back(static_cast<uint8_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
    }
    return data;
}

}  // namespace sii_test
