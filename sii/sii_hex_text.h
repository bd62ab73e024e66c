// Hexadecimal numbers as the image messages and listings show them ("0x0040", "0x1A00").
#pragma once

#include <cstdint>
#include <string>

// "0x" and at least `digits` upper-case hex digits.
std::string sii_hex_text(uint32_t value, int digits);
