// The SII image's bounds-checked word access and header decoding.
#include "sii_image.h"

std::optional<uint16_t> sii_image::word(uint32_t address) const {
    if (!has_word(address))
        return std::nullopt;
    // Computed in size_t, so doubling a large 32-bit address cannot wrap.
    const size_t at = size_t{address} * 2;
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::optional<uint32_t> sii_image::dword(uint32_t address) const {
    const auto low = word(address);
    // At UINT32_MAX the next address would wrap to word 0, so the high word is treated as absent
    // instead.
    const auto high = address < UINT32_MAX ? word(address + 1) : std::nullopt;
    if (!low || !high)
        return std::nullopt;
    // Low word 0x5678 and high word 0x1234 give 0x12345678.
    return static_cast<uint32_t>(*low) | (static_cast<uint32_t>(*high) << 16);
}

bool sii_image::set_word(uint32_t address, uint16_t value) {
    if (!has_word(address))
        return false;
    const size_t at = size_t{address} * 2;
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    return true;
}

bool sii_image::set_dword(uint32_t address, uint32_t value) {
    // Checking only address + 1 is enough: if it lies inside the image, so does address. Either
    // both words are written or neither.
    if (address == UINT32_MAX || !has_word(address + 1))
        return false;
    set_word(address, static_cast<uint16_t>(value & 0xFFFF));
    set_word(address + 1, static_cast<uint16_t>(value >> 16));
    return true;
}

std::optional<sii_header> sii_read_header(const sii_image& image) {
    // 128 bytes are words 0x00-0x3F, and every address read below lies within them.
    if (image.byte_count() < SII_HEADER_BYTES)
        return std::nullopt;
    // The whole header is inside the image, so every read below yields a value.
    const auto w = [&](uint32_t address) { return *image.word(address); };
    // A dword at 0x0E reads words 0x0E and 0x0F, both inside the header.
    const auto d = [&](uint32_t address) { return *image.dword(address); };
    sii_header h;
    h.pdi_control = w(SII_WORD_PDI_CONTROL);
    h.pdi_configuration = w(SII_WORD_PDI_CONFIGURATION);
    h.sync_impulse_length = w(SII_WORD_SYNC_IMPULSE_LENGTH);
    h.pdi_configuration_2 = w(SII_WORD_PDI_CONFIGURATION_2);
    h.alias = w(SII_WORD_ALIAS);
    h.checksum_word = w(SII_WORD_CHECKSUM);
    h.vendor_id = d(SII_WORD_VENDOR_ID);
    h.product_code = d(SII_WORD_PRODUCT_CODE);
    h.revision = d(SII_WORD_REVISION);
    h.serial = d(SII_WORD_SERIAL);
    h.bootstrap_rx_offset = w(SII_WORD_BOOTSTRAP_RX_OFFSET);
    h.bootstrap_rx_size = w(SII_WORD_BOOTSTRAP_RX_SIZE);
    h.bootstrap_tx_offset = w(SII_WORD_BOOTSTRAP_TX_OFFSET);
    h.bootstrap_tx_size = w(SII_WORD_BOOTSTRAP_TX_SIZE);
    h.standard_rx_offset = w(SII_WORD_STANDARD_RX_OFFSET);
    h.standard_rx_size = w(SII_WORD_STANDARD_RX_SIZE);
    h.standard_tx_offset = w(SII_WORD_STANDARD_TX_OFFSET);
    h.standard_tx_size = w(SII_WORD_STANDARD_TX_SIZE);
    h.mailbox_protocols = w(SII_WORD_MAILBOX_PROTOCOLS);
    h.size_word = w(SII_WORD_SIZE);
    h.version = w(SII_WORD_VERSION);
    return h;
}

uint32_t sii_eeprom_bytes(uint16_t size_word) {
    // Size word 0x000F gives 16 * 128 = 2048 bytes. 0xFFFF gives 65536 * 128 = 8 MiB, which still
    // fits in uint32_t.
    return (uint32_t{size_word} + 1) * 128;
}
