// SII category type words: the types of the category list that follows the header at word 0x40.
#pragma once

#include <cstdint>

inline constexpr uint16_t SII_CATEGORY_STRINGS = 10;
inline constexpr uint16_t SII_CATEGORY_DATA_TYPES = 20;
inline constexpr uint16_t SII_CATEGORY_GENERAL = 30;
inline constexpr uint16_t SII_CATEGORY_FMMU = 40;
inline constexpr uint16_t SII_CATEGORY_SYNC_MANAGER = 41;
inline constexpr uint16_t SII_CATEGORY_TXPDO = 50;
inline constexpr uint16_t SII_CATEGORY_RXPDO = 51;
inline constexpr uint16_t SII_CATEGORY_DC = 60;
// The type word that ends the list.
inline constexpr uint16_t SII_CATEGORY_END = 0xFFFF;
// Bit 15 of a type word marks a vendor-specific category.
inline constexpr uint16_t SII_CATEGORY_VENDOR_SPECIFIC = 0x8000;

// Byte sizes of the fixed-layout category records.
inline constexpr uint32_t SII_GENERAL_BYTES = 32;
inline constexpr uint32_t SII_SYNC_MANAGER_BYTES = 8;
inline constexpr uint32_t SII_PDO_HEADER_BYTES = 8;
inline constexpr uint32_t SII_PDO_ENTRY_BYTES = 8;
inline constexpr uint32_t SII_DC_MODE_BYTES = 24;

// The category's name for people and for JSON ("strings", "general", "txpdo", ...); "vendor" for a
// vendor-specific type, "unknown" for any other.
const char* sii_category_name(uint16_t type);
