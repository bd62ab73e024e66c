// Which EEPROM size a slave is taken to have: a slave does not tell its EEPROM's capacity.
#pragma once

#include <cstdint>
#include <optional>

#include "sii_engine.h"
#include "sii_register.h"

// EEPROM Control/Status (0x0502) bit 7: the EEPROM takes two address bytes, so it is larger than
// 16 Kbit; clear, it is at most 16 Kbit (2048 bytes).
inline constexpr uint16_t ESC_EEPROM_CONTROL = SII_REG_CONTROL_STATUS;
inline constexpr uint16_t ESC_EEPROM_TWO_ADDRESS_BYTES = SII_STATUS_TWO_ADDRESS_BYTES;
inline constexpr uint32_t EEPROM_SMALL_CLASS_BYTES_MAX = SII_ENGINE_SMALL_EEPROM_BYTES;
inline constexpr uint32_t EEPROM_LARGE_CLASS_BYTES_MAX = SII_ENGINE_MAX_BYTES;

// Whether a Size word's byte count fits the EEPROM's class: 128 to 2048 bytes for the small
// class, above 2048 up to 32768 for the large one.
bool eeprom_size_plausible(bool large_class, uint32_t size_word_bytes);

// The SII Size word's byte count where it is plausible for the class, else the class's largest.
uint32_t eeprom_size_rule(bool large_class, std::optional<uint16_t> size_word);
