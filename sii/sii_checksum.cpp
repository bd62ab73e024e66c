// The SII header checksum: CRC-8 of words 0-6 in word 7, its verdict and rewriting.
#include "sii_checksum.h"

// Works most significant bit first. Each byte is XORed into the register, then each of eight
// shifts XORs in 0x07 when a 1 bit leaves the top.
uint8_t sii_crc8(const uint8_t* data, size_t count) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07)
                               : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

std::optional<sii_checksum_verdict> sii_header_checksum(const sii_image& image) {
    // With word 7 present, reading 14 bytes from the start of the image covers words 0-6.
    if (!image.has_word(SII_WORD_CHECKSUM))
        return std::nullopt;
    sii_checksum_verdict verdict;
    verdict.stored_word = *image.word(SII_WORD_CHECKSUM);
    verdict.stored = static_cast<uint8_t>(verdict.stored_word & 0xFF);
    verdict.computed = sii_crc8(image.bytes.data(), SII_CHECKSUM_COVERED_BYTES);
    verdict.ok = verdict.stored == verdict.computed;
    return verdict;
}

bool sii_fix_checksum(sii_image& image) {
    if (!image.has_word(SII_WORD_CHECKSUM))
        return false;
    // The 8-bit CRC widens to a word whose high byte is 0.
    return image.set_word(SII_WORD_CHECKSUM,
                          sii_crc8(image.bytes.data(), SII_CHECKSUM_COVERED_BYTES));
}

bool sii_set_alias(sii_image& image, uint16_t alias) {
    // The check comes first, so a short image stays unchanged instead of gaining an alias without
    // a checksum.
    if (!image.has_word(SII_WORD_CHECKSUM))
        return false;
    // The alias is written before the checksum is recomputed, because word 4 is one of the covered
    // words 0-6.
    image.set_word(SII_WORD_ALIAS, alias);
    return sii_fix_checksum(image);
}
