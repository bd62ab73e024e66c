// Hexadecimal numbers for image messages and listings.
#include "sii_hex_text.h"

#include <cstdio>

std::string sii_hex_text(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}
