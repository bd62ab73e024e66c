// The word differences of two images, as ranges of word addresses.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sii_image.h"

// Words first..last (inclusive) all differ.
struct sii_word_range {
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t word_count() const { return last - first + 1; }
    bool operator==(const sii_word_range&) const = default;
};

// Every word that differs, in ascending ranges of adjacent words. The comparison covers the
// longer of the two: a word (or the half word of an odd trailing byte) that only one side holds
// differs.
std::vector<sii_word_range> sii_word_differences(std::span<const uint8_t> a,
                                                 std::span<const uint8_t> b);
std::vector<sii_word_range> sii_word_differences(const sii_image& a, const sii_image& b);

// Words in all ranges together.
uint32_t sii_differing_words(const std::vector<sii_word_range>& ranges);
