// The SII image: an EEPROM's content as a byte buffer, with bounds-checked word access and the
// fixed header fields (word addresses of the SII header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The largest image handled: 32 KiB, the largest EEPROM the tool programs.
inline constexpr size_t SII_IMAGE_BYTES_MAX = 32768;
// The fixed header: words 0x00-0x3F; the category list starts right after it.
inline constexpr size_t SII_HEADER_BYTES = 128;

// Word addresses of the SII header fields.
inline constexpr uint32_t SII_WORD_PDI_CONTROL = 0x00;
inline constexpr uint32_t SII_WORD_PDI_CONFIGURATION = 0x01;
inline constexpr uint32_t SII_WORD_SYNC_IMPULSE_LENGTH = 0x02;
inline constexpr uint32_t SII_WORD_PDI_CONFIGURATION_2 = 0x03;
inline constexpr uint32_t SII_WORD_ALIAS = 0x04;     // configured station alias
inline constexpr uint32_t SII_WORD_CHECKSUM = 0x07;  // CRC-8 of words 0-6 in the low byte
inline constexpr uint32_t SII_WORD_VENDOR_ID = 0x08;
inline constexpr uint32_t SII_WORD_PRODUCT_CODE = 0x0A;
inline constexpr uint32_t SII_WORD_REVISION = 0x0C;
inline constexpr uint32_t SII_WORD_SERIAL = 0x0E;
inline constexpr uint32_t SII_WORD_BOOTSTRAP_RX_OFFSET = 0x14;
inline constexpr uint32_t SII_WORD_BOOTSTRAP_RX_SIZE = 0x15;
inline constexpr uint32_t SII_WORD_BOOTSTRAP_TX_OFFSET = 0x16;
inline constexpr uint32_t SII_WORD_BOOTSTRAP_TX_SIZE = 0x17;
inline constexpr uint32_t SII_WORD_STANDARD_RX_OFFSET = 0x18;
inline constexpr uint32_t SII_WORD_STANDARD_RX_SIZE = 0x19;
inline constexpr uint32_t SII_WORD_STANDARD_TX_OFFSET = 0x1A;
inline constexpr uint32_t SII_WORD_STANDARD_TX_SIZE = 0x1B;
inline constexpr uint32_t SII_WORD_MAILBOX_PROTOCOLS = 0x1C;
inline constexpr uint32_t SII_WORD_SIZE = 0x3E;  // EEPROM capacity: (value + 1) * 128 bytes
inline constexpr uint32_t SII_WORD_VERSION = 0x3F;
inline constexpr uint32_t SII_WORD_FIRST_CATEGORY = 0x40;

// Mailbox protocol bits of word 0x1C.
inline constexpr uint16_t SII_MAILBOX_AOE = 0x0001;
inline constexpr uint16_t SII_MAILBOX_EOE = 0x0002;
inline constexpr uint16_t SII_MAILBOX_COE = 0x0004;
inline constexpr uint16_t SII_MAILBOX_FOE = 0x0008;
inline constexpr uint16_t SII_MAILBOX_SOE = 0x0010;
inline constexpr uint16_t SII_MAILBOX_VOE = 0x0020;

// Byte b is EEPROM byte b; word w is bytes 2w (low) and 2w + 1 (high), little-endian as the SII
// EEPROM is. Reads past the end give nothing; writes past the end are refused.
struct sii_image {
    std::vector<uint8_t> bytes;

    size_t byte_count() const { return bytes.size(); }
    // Whole words only: a trailing odd byte is not a word.
    size_t word_count() const { return bytes.size() / 2; }
    bool has_word(uint32_t address) const { return address < word_count(); }

    std::optional<uint16_t> word(uint32_t address) const;
    // Two words, the lower one first (SII 32-bit fields).
    std::optional<uint32_t> dword(uint32_t address) const;
    // false (image unchanged) where the word lies past the end.
    bool set_word(uint32_t address, uint16_t value);
    bool set_dword(uint32_t address, uint32_t value);
};

// The SII header's fields, all from a complete header (words 0x00-0x3F).
struct sii_header {
    uint16_t pdi_control = 0;
    uint16_t pdi_configuration = 0;
    uint16_t sync_impulse_length = 0;
    uint16_t pdi_configuration_2 = 0;
    uint16_t alias = 0;
    uint16_t checksum_word = 0;
    uint32_t vendor_id = 0;
    uint32_t product_code = 0;
    uint32_t revision = 0;
    uint32_t serial = 0;
    uint16_t bootstrap_rx_offset = 0;
    uint16_t bootstrap_rx_size = 0;
    uint16_t bootstrap_tx_offset = 0;
    uint16_t bootstrap_tx_size = 0;
    uint16_t standard_rx_offset = 0;
    uint16_t standard_rx_size = 0;
    uint16_t standard_tx_offset = 0;
    uint16_t standard_tx_size = 0;
    uint16_t mailbox_protocols = 0;
    uint16_t size_word = 0;
    uint16_t version = 0;
};

// Nothing when the image is shorter than the 128-byte header.
std::optional<sii_header> sii_read_header(const sii_image& image);

// The EEPROM byte count that a Size word means: (value + 1) * 128, uncapped (128 to 8 MiB).
uint32_t sii_eeprom_bytes(uint16_t size_word);
