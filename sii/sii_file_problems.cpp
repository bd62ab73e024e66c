// The problems of an image file: the decoded image's and the holes of an Intel HEX file.
#include "sii_file_problems.h"

#include <cstdio>

#include "sii_decode.h"

std::string intel_hex_gap_problem(const intel_hex_gap& gap) {
    char text[128];
    // One byte gets its own wording, and a run gets an en-dash range. %04X prints at least four
    // digits, so 0x10 appears as 0x0010.
    if (gap.first == gap.last)
        std::snprintf(text, sizeof text,
                      "byte 0x%04X is not in any record; it would be written as 0xFF", gap.first);
    else
        std::snprintf(text, sizeof text,
                      "bytes 0x%04X\u20130x%04X are not in any record; they would be written as "
                      "0xFF",
                      gap.first, gap.last);
    return text;
}

std::vector<std::string> sii_file_problems(const sii_image& image,
                                           const std::vector<intel_hex_gap>& hex_gaps) {
    // The decoded image's problems come first, followed by one line per gap in the order of
    // hex_gaps.
    std::vector<std::string> problems = sii_decode(image).problems;
    for (const intel_hex_gap& gap : hex_gaps)
        problems.push_back(intel_hex_gap_problem(gap));
    return problems;
}
