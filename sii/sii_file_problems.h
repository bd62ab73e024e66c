// What makes an image file unsound: the decoded image's problems, and the bytes an Intel HEX
// file left out (they would be written as 0xFF without the user having said so).
#pragma once

#include <string>
#include <vector>

#include "intel_hex.h"
#include "sii_image.h"

// "bytes 0x0100–0x010F are not in any record; they would be written as 0xFF".
std::string intel_hex_gap_problem(const intel_hex_gap& gap);

// The problems `image check` lists and `program` refuses: the image's own, then one per gap.
std::vector<std::string> sii_file_problems(const sii_image& image,
                                           const std::vector<intel_hex_gap>& hex_gaps);
