// Numbers and hex binary as ESI files write them: decimal or `#x` hex, and plain hex byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A decimal ("42", "-5", "+7") or `#x` hex ("#x1A00") number within [min, max]; surrounding
// white space is allowed. Empty: not a number, or out of the range.
std::optional<int64_t> esi_parse_number(std::string_view text, int64_t min, int64_t max);

// An xs:boolean: "true", "1", "false" or "0". Empty: anything else.
std::optional<bool> esi_parse_boolean(std::string_view text);

// Hex digit pairs ("080E00CC"), white space allowed between pairs. Empty: odd digit count or a
// character that is not a hex digit.
std::optional<std::vector<uint8_t>> esi_parse_hex_bytes(std::string_view text);
