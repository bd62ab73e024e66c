// Names of the SII category types.
#include "sii_category_types.h"

// The switch names known type words first, so 0xFFFF gives "end" even though its bit 15 is set.
const char* sii_category_name(uint16_t type) {
    switch (type) {
        case SII_CATEGORY_STRINGS:
            return "strings";
        case SII_CATEGORY_DATA_TYPES:
            return "data_types";
        case SII_CATEGORY_GENERAL:
            return "general";
        case SII_CATEGORY_FMMU:
            return "fmmu";
        case SII_CATEGORY_SYNC_MANAGER:
            return "sync_manager";
        case SII_CATEGORY_TXPDO:
            return "txpdo";
        case SII_CATEGORY_RXPDO:
            return "rxpdo";
        case SII_CATEGORY_DC:
            return "dc";
        case SII_CATEGORY_END:
            return "end";
        default:
            break;
    }
    // Any other type with bit 15 set, such as 0x8001, is "vendor"; the rest, such as 70, are
    // "unknown".
    return (type & SII_CATEGORY_VENDOR_SPECIFIC) ? "vendor" : "unknown";
}
