// The EEPROM image store: the work image, its reference copy, file loading and the size rule.
#pragma once

#include <cstdint>

inline constexpr int32_t IMAGE_SIZE = 32768;

extern uint8_t image_work[IMAGE_SIZE];
extern uint8_t image_reference[IMAGE_SIZE];

// 1 when the file was opened and read (length = bytes stored, 0..32768); 0 otherwise, length
// unchanged. A directory or unreadable path counts as one that cannot be opened.
int load_bin_file(const char* path, int32_t& length);
// EEPROM size in bytes from the SII Size word (bytes 124-125) of image_work: (Size + 1) * 128,
// capped at 32768.
int32_t image_eeprom_size();
