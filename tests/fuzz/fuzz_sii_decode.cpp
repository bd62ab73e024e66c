// Fuzz target: the SII image decoder. Any bytes (up to a little beyond 32 KiB) are an image: the
// category walk stays inside it and only moves forward, every decoded category lies inside the
// image, the text and JSON renderings succeed (JSON strings valid UTF-8), and fixing the checksum
// changes word 7 alone and makes the checksum right.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sii_categories.h"
#include "sii_category_types.h"
#include "sii_checksum.h"
#include "sii_decode.h"
#include "sii_diff.h"
#include "sii_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sii_image image{std::vector<uint8_t>(data, data + size)};

    const sii_category_list list = sii_walk_categories(image);
    uint32_t previous_end = SII_WORD_FIRST_CATEGORY;
    for (const sii_category& category : list.categories) {
        FUZZ_CHECK(category.word_offset >= previous_end);
        const size_t start = (size_t{category.word_offset} + 2) * 2;
        FUZZ_CHECK(category.data.data() == image.bytes.data() + start);
        FUZZ_CHECK(start + category.data.size() <= image.byte_count());
        FUZZ_CHECK(category.cut_off || category.data.size() == size_t{category.words} * 2);
        previous_end = category.word_offset + 2 + category.words;
    }
    if (list.ended)
        FUZZ_CHECK(image.word(list.end_word) == SII_CATEGORY_END);

    const sii_decoded decoded = sii_decode(image);
    FUZZ_CHECK(decoded.header.has_value() == (size >= SII_HEADER_BYTES));
    // A decoder may find problems, but the image is sound only when the list ended.
    FUZZ_CHECK(!decoded.sound() || decoded.list_ended);
    const std::string text = sii_render_text(decoded);
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
    const std::string json = sii_render_json(decoded).dump();  // throws on invalid UTF-8
    FUZZ_CHECK(!json.empty());

    sii_image fixed = image;
    if (sii_fix_checksum(fixed)) {
        FUZZ_CHECK(sii_header_checksum(fixed)->ok);
        for (const sii_word_range& range : sii_word_differences(image, fixed))
            FUZZ_CHECK(range.first == SII_WORD_CHECKSUM && range.last == SII_WORD_CHECKSUM);
    } else {
        FUZZ_CHECK(size < 16);
        FUZZ_CHECK(fixed.bytes == image.bytes);
    }
    return 0;
}
