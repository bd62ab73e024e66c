// What an inspect window draws, without a toolkit: the decoded image as a tree of the info
// text's lines (each knowing the words it describes), the hex view's lines with each byte's
// region and colour, and the EEPROM map's segments for a bar of a given width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbench_presenter.h"

// A colour as 0xRRGGBB.
using inspect_rgb = uint32_t;

// The colour of a region's category, the same in the bar and the hex view: the header, the words
// after the category list, and each category type a hue of its own.
inspect_rgb inspect_region_colour(int category);

// One node of the tree, in depth-first order: `parent` is the index of the node it hangs under
// (-1 at the top). `first_word`..`last_word` are the words the node describes, where it
// describes a place of its own (header fields, a whole category).
struct inspect_tree_node {
    int parent = -1;
    std::string text;
    std::optional<uint32_t> first_word;
    uint32_t last_word = 0;
    bool expanded = false;  // shown open at first
};

// The tree of an inspection: the lines of its info text (`quorvel info`'s words) grouped under
// "Header", "Checksum", "Mailboxes", "Categories" (each category with its fields, PDOs and
// entries below it) and "Problems", indentation giving the depth.
std::vector<inspect_tree_node> inspect_tree(const workbench_inspection& inspection);

// The region a byte lies in: the index into `regions`, or nothing where none holds it.
std::optional<size_t> inspect_region_at_byte(const std::vector<workbench_region>& regions,
                                             size_t byte);

// The hex view: 16 bytes a line, after the word address of the line's first byte, then the
// bytes as text (printable ASCII, a dot for the rest).
inline constexpr size_t INSPECT_HEX_LINE_BYTES = 16;
inline constexpr size_t INSPECT_HEX_COLUMNS = 6 + INSPECT_HEX_LINE_BYTES * 3 + 1 + 1 + 16;

struct inspect_hex_cell {
    size_t byte = 0;    // the byte's offset in the image
    size_t column = 0;  // first character column of its two hex digits
    size_t text_column = 0;
    inspect_rgb background = 0xFFFFFF;
    bool differs = false;  // the other image (side by side) has another byte here, or none
};
struct inspect_hex_line {
    std::string text;  // INSPECT_HEX_COLUMNS characters at most
    std::vector<inspect_hex_cell> cells;
};

size_t inspect_hex_line_count(size_t image_bytes);
// Line `line` of `bytes` (empty past the end). `other`, where given, is the image shown beside
// this one: bytes that differ from it are marked.
inspect_hex_line inspect_hex_line_at(const std::vector<uint8_t>& bytes,
                                     const std::vector<workbench_region>& regions, size_t line,
                                     const std::vector<uint8_t>* other = nullptr);
// The line that holds word `word`.
inline size_t inspect_hex_line_of_word(uint32_t word) {
    return static_cast<size_t>(word) * 2 / INSPECT_HEX_LINE_BYTES;
}

// The EEPROM map: one segment per region across a bar `width` pixels wide, in word order, each at
// least one pixel wide so that no category vanishes from a large image's bar.
struct inspect_bar_segment {
    int x0 = 0;
    int x1 = 0;  // exclusive
    inspect_rgb colour = 0;
    std::string label;
    size_t region = 0;
};
std::vector<inspect_bar_segment> inspect_bar_segments(const std::vector<workbench_region>& regions,
                                                      size_t words, int width);
// The region under pixel `x` of the bar, or nothing.
std::optional<size_t> inspect_bar_region_at(const std::vector<inspect_bar_segment>& segments,
                                            int x);
