// The header fields and categories of changed words.
#include "word_meaning.h"

#include <algorithm>

#include "sii_category_types.h"
#include "sii_decode.h"

namespace {

// An inclusive range of header words and the text that names it.
struct field {
    uint32_t first;
    uint32_t last;
    const char* name;
};

// The SII header by word address.
constexpr field HEADER_FIELDS[] = {
    {SII_WORD_PDI_CONTROL, SII_WORD_PDI_CONFIGURATION_2, "PDI configuration"},
    {SII_WORD_ALIAS, SII_WORD_ALIAS, "station alias"},
    {SII_WORD_ALIAS + 1, SII_WORD_CHECKSUM - 1, "reserved header words"},
    {SII_WORD_CHECKSUM, SII_WORD_CHECKSUM, "header checksum"},
    {SII_WORD_VENDOR_ID, SII_WORD_VENDOR_ID + 1, "identity (vendor ID)"},
    {SII_WORD_PRODUCT_CODE, SII_WORD_PRODUCT_CODE + 1, "identity (product code)"},
    {SII_WORD_REVISION, SII_WORD_REVISION + 1, "identity (revision)"},
    {SII_WORD_SERIAL, SII_WORD_SERIAL + 1, "serial number"},
    {SII_WORD_SERIAL + 2, SII_WORD_BOOTSTRAP_RX_OFFSET - 1, "reserved header words"},
    {SII_WORD_BOOTSTRAP_RX_OFFSET, SII_WORD_BOOTSTRAP_TX_SIZE, "bootstrap mailboxes"},
    {SII_WORD_STANDARD_RX_OFFSET, SII_WORD_STANDARD_TX_SIZE, "standard mailboxes"},
    {SII_WORD_MAILBOX_PROTOCOLS, SII_WORD_MAILBOX_PROTOCOLS, "mailbox protocols"},
    {SII_WORD_MAILBOX_PROTOCOLS + 1, SII_WORD_SIZE - 1, "reserved header words"},
    {SII_WORD_SIZE, SII_WORD_SIZE, "EEPROM size"},
    {SII_WORD_VERSION, SII_WORD_VERSION, "SII version"},
};

// Inclusive overlap test. For example, a changed range 0x0A..0x0A touches the product code field
// 0x0A..0x0B, and a range ending at 0x09 does not.
bool touches(const std::vector<sii_word_range>& ranges, uint32_t first, uint32_t last) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const sii_word_range& r) { return r.first <= last && first <= r.last; });
}

// Keeps the first place of each text. "reserved header words" covers three separate header ranges
// but is listed only once.
void add_once(std::vector<std::string>& items, const std::string& item) {
    if (std::find(items.begin(), items.end(), item) == items.end())
        items.push_back(item);
}

}  // namespace

// Builds the list in three stages: header fields in HEADER_FIELDS order (address order), then each
// decoded category of `image` that a range touches, then the area after the categories. `end`
// follows the word after the furthest-reaching category, so whatever a range touches from there on
// counts as "words after the categories".
std::vector<std::string> sii_change_meaning(const sii_image& image,
                                            const std::vector<sii_word_range>& ranges) {
    std::vector<std::string> items;
    for (const field& f : HEADER_FIELDS) {
        if (touches(ranges, f.first, f.last))
            add_once(items, f.name);
    }
    const sii_decoded decoded = sii_decode(image);
    uint32_t end = SII_WORD_FIRST_CATEGORY;
    for (const sii_decoded_category& c : decoded.categories) {
        // From its type word over its length word and its data.
        const uint32_t first = c.word_offset;
        // Covers the category's type word, its length word and its data. A category at 0x40 with 6
        // data words spans 0x40..0x47.
        const uint32_t last = c.word_offset + 1 + c.words;
        if (touches(ranges, first, last))
            add_once(items, std::string("category ") + sii_category_name(c.type) + " (" +
                                std::to_string(c.type & 0x7FFF) + ")");
        end = std::max(end, last + 1);
    }
    // 0xFFFFFFFF serves as an open upper bound, so any changed word from `end` upward counts.
    if (touches(ranges, end, 0xFFFFFFFF))
        add_once(items, "words after the categories");
    return items;
}
