// The walk over the SII category list, bounded by the image.
#include "sii_categories.h"

#include "sii_category_types.h"
#include "sii_hex_text.h"

namespace {

// Formats word addresses for messages through sii_hex_text with 4 digits.
std::string word_text(uint32_t address) {
    return sii_hex_text(address, 4);
}

}  // namespace

// Collects categories until one of four stops: the end marker, a missing length word, a category
// running past the image, or the image ending. Every stop except the end marker adds a problem.
sii_category_list sii_walk_categories(const sii_image& image) {
    sii_category_list list;
    uint32_t at = SII_WORD_FIRST_CATEGORY;
    // An image too short to reach the first category word gets one problem and an empty list.
    if (!image.has_word(at)) {
        list.problems.push_back("no category list: the image ends at word " +
                                word_text(static_cast<uint32_t>(image.word_count())) +
                                ", before word " + word_text(at));
        return list;
    }
    // `at` grows by at least 2 each round and the loop ends once it leaves the image.
    while (image.has_word(at)) {
        const uint16_t type = *image.word(at);
        if (type == SII_CATEGORY_END) {
            list.ended = true;
            list.end_word = at;
            return list;
        }
        if (!image.has_word(at + 1)) {
            list.problems.push_back("category at word " + word_text(at) + " (type " +
                                    std::to_string(type) +
                                    ") has no length word: the image ends there");
            return list;
        }
        sii_category category;
        category.type = type;
        category.word_offset = at;
        category.words = *image.word(at + 1);
        // Computes the byte offsets of the category's data. A type word at 0x40 gives data_start
        // (0x40 + 2) * 2 = 132, and 5 data words end it at byte 142.
        const size_t data_start = (size_t{at} + 2) * 2;
        const size_t data_end = data_start + size_t{category.words} * 2;
        const size_t available = image.byte_count() - data_start;
        const size_t inside =
            data_end <= image.byte_count() ? category.words * size_t{2} : available;
        category.data = std::span<const uint8_t>(image.bytes).subspan(data_start, inside);
        // A cut-off category keeps only the bytes present and ends the walk.
        category.cut_off = data_end > image.byte_count();
        list.categories.push_back(category);
        if (category.cut_off) {
            list.problems.push_back(
                std::string(sii_category_name(type)) + " category at word " + word_text(at) +
                " runs past the end of the image: " + std::to_string(category.words) +
                " words declared, " + std::to_string(inside / 2) + " present");
            return list;
        }
        // The next type word follows directly after this category's data words.
        at += 2 + category.words;
    }
    list.problems.push_back(
        "the category list has no end marker (0xFFFF) before the image ends at word " +
        word_text(static_cast<uint32_t>(image.word_count())));
    return list;
}
