// The EEPROM size rule: the SII Size word where plausible for the address-byte class.
#include "eeprom_size.h"

#include "sii_image.h"

bool eeprom_size_plausible(bool large_class, uint32_t bytes) {
    if (large_class)
        return bytes > EEPROM_SMALL_CLASS_BYTES_MAX && bytes <= EEPROM_LARGE_CLASS_BYTES_MAX;
    return bytes >= SII_HEADER_BYTES && bytes <= EEPROM_SMALL_CLASS_BYTES_MAX;
}

uint32_t eeprom_size_rule(bool large_class, std::optional<uint16_t> size_word) {
    if (size_word) {
        const uint32_t bytes = sii_eeprom_bytes(*size_word);
        if (eeprom_size_plausible(large_class, bytes))
            return bytes;
    }
    return large_class ? EEPROM_LARGE_CLASS_BYTES_MAX : EEPROM_SMALL_CLASS_BYTES_MAX;
}
