// The category list after the SII header: a walk from word 0x40 that stays inside the image and
// reports where the list is cut short or never ended.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sii_image.h"

struct sii_category {
    uint16_t type = 0;
    uint32_t word_offset = 0;       // word address of the type word
    uint16_t words = 0;             // the length word: data words that follow
    std::span<const uint8_t> data;  // the data inside the image (shorter when cut off)
    bool cut_off = false;           // the length word runs past the end of the image
};

struct sii_category_list {
    std::vector<sii_category> categories;  // in image order, the end marker not included
    bool ended = false;                    // the end marker (0xFFFF) was reached
    uint32_t end_word = 0;                 // word address of the end marker when ended
    std::vector<std::string> problems;     // what is wrong with the list and where
};

// Walks the list. The walk only moves forward (each category takes at least its two header
// words), so it ends within the image whatever the length words say. `image` must outlive the
// result (the data spans point into it).
sii_category_list sii_walk_categories(const sii_image& image);
