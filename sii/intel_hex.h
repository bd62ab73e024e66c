// Intel HEX text to and from image bytes: records 00 (data), 01 (end of file), 02 (extended
// segment address) and 04 (extended linear address) are read, 03 and 05 (start addresses) are
// ignored, anything else is refused with its line number; gaps are filled with 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sii_load_error.h"

// The longest Intel HEX text read: far more than any 32 KiB image needs even with one data byte
// per record and long line ends.
inline constexpr size_t INTEL_HEX_TEXT_BYTES_MAX = 1024 * 1024;
// Data bytes per written record.
inline constexpr size_t INTEL_HEX_RECORD_BYTES = 16;

// Fills `bytes` with the image the text describes: from address 0 up to the highest data byte,
// gaps as 0xFF, at most `bytes_max` bytes. On failure `bytes` is left empty and the status says
// what is wrong on which line. Accepts LF and CRLF line ends, upper- and lower-case digits, and
// blank lines; stops reading at the end-of-file record (only blank lines may follow it).
sii_load_status intel_hex_parse(std::string_view text, size_t bytes_max,
                                std::vector<uint8_t>& bytes);

// Bytes `first` to `last` (both included) of an image.
struct intel_hex_gap {
    uint32_t first = 0;
    uint32_t last = 0;
};
// The same, and in `gaps` the ranges below the highest data byte that no record gave: they are
// 0xFF in `bytes` only because the text left them out.
sii_load_status intel_hex_parse(std::string_view text, size_t bytes_max,
                                std::vector<uint8_t>& bytes, std::vector<intel_hex_gap>& gaps);

// 16 data bytes per record from address 0, an extended linear address record (04) only where an
// address needs one, then the end-of-file record; upper-case digits, LF line ends.
std::string intel_hex_format(std::span<const uint8_t> bytes);
