// The SII header checksum (word 7): CRC-8 over the bytes of words 0-6, its verdict, and the edits
// that must rewrite it (the checksum itself, the configured station alias).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sii_image.h"

// Bytes covered by the checksum: words 0-6.
inline constexpr size_t SII_CHECKSUM_COVERED_BYTES = 14;

// CRC-8 with polynomial x^8 + x^2 + x + 1 (0x07), initial value 0xFF, no reflection, no final
// XOR: what the slave controller computes over words 0-6 when it loads its configuration.
uint8_t sii_crc8(const uint8_t* data, size_t count);

struct sii_checksum_verdict {
    uint16_t stored_word = 0;  // word 7 as found
    uint8_t stored = 0;        // its low byte: the checksum the controller compares
    uint8_t computed = 0;      // CRC-8 of words 0-6
    // The controller compares only the low byte; a non-zero high byte is left to the caller.
    bool ok = false;
};

// Nothing when the image does not hold words 0-7.
std::optional<sii_checksum_verdict> sii_header_checksum(const sii_image& image);

// Writes the computed checksum into word 7 (high byte 0). false (image unchanged) when the image
// does not hold words 0-7.
bool sii_fix_checksum(sii_image& image);

// Sets the configured station alias (word 4) and the checksum that goes with it (word 7). false
// (image unchanged) when the image does not hold words 0-7.
bool sii_set_alias(sii_image& image, uint16_t alias);
