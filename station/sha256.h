// SHA-256 (FIPS 180-4) of a byte string, as the production record names the image it wrote.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
