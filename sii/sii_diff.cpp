// Word differences of two images as ranges.
#include "sii_diff.h"

#include <algorithm>

namespace {

// A byte that only one side holds differs from any byte the other side would have.
bool byte_differs(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t at) {
    // The third case covers a position past both ends, such as the missing high byte of an
    // odd-length pair. It compares equal, so only bytes that exist can make a word differ.
    const bool in_a = at < a.size();
    const bool in_b = at < b.size();
    if (in_a != in_b)
        return true;
    return in_a && a[at] != b[at];
}

}  // namespace

std::vector<sii_word_range> sii_word_differences(std::span<const uint8_t> a,
                                                 std::span<const uint8_t> b) {
    std::vector<sii_word_range> ranges;
    const size_t bytes = std::max(a.size(), b.size());
    // Rounds up so that an odd trailing byte still forms a word: 5 bytes give 3 words, and the
    // last one covers byte 4 and the absent byte 5.
    const size_t words = (bytes + 1) / 2;
    for (size_t w = 0; w < words; ++w) {
        if (!byte_differs(a, b, 2 * w) && !byte_differs(a, b, 2 * w + 1))
            continue;
        const auto address = static_cast<uint32_t>(w);
        // Addresses rise with w, so a differing word can only extend the last range or start a new
        // one. Differing words 3, 4 and 6 give {3, 4} and {6, 6}.
        if (!ranges.empty() && ranges.back().last + 1 == address)
            ranges.back().last = address;
        else
            ranges.push_back({address, address});
    }
    return ranges;
}

std::vector<sii_word_range> sii_word_differences(const sii_image& a, const sii_image& b) {
    return sii_word_differences(std::span<const uint8_t>(a.bytes),
                                std::span<const uint8_t>(b.bytes));
}

uint32_t sii_differing_words(const std::vector<sii_word_range>& ranges) {
    uint32_t count = 0;
    for (const auto& range : ranges)
        count += range.word_count();
    return count;
}
