// The EEPROM image store: the work image, its reference copy, file loading and the size rule.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t IMAGE_SIZE = 32768;

extern uint8_t image_work[IMAGE_SIZE];
extern uint8_t image_reference[IMAGE_SIZE];

// 1 when the file was opened and read (length = bytes stored, 0..32768); 0 otherwise, length
// unchanged. A directory or unreadable path counts as one that cannot be opened. An Intel HEX
// file (first non-blank character ':', text throughout) loads the bytes it decodes to, at most
// 32768; one with a line that is no valid record cannot be read (0, both buffers unchanged).
int load_bin_file(const char* path, int32_t& length);
// Whether load_bin_file would read the file, without touching the buffers; `reason` says why
// not ("no such file", "is a directory", the Intel HEX line at fault).
bool image_file_readable(const char* path, std::string& reason);
// EEPROM size in bytes from the SII Size word (bytes 124-125) of image_work: (Size + 1) * 128,
// capped at 32768.
int32_t image_eeprom_size();
