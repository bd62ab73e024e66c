// Tests of the image decoder: every known category decoded from a small fixture, names resolved
// through the string table, and a table of malformed images with the problem each must name.
#include "sii_decode.h"

#include <gtest/gtest.h>

#include "sii_categories.h"
#include "sii_file.h"
#include "sii_fixture.h"

namespace {

using namespace sii_test;

// Bytes of one PDO: header, then 8 bytes per entry.
std::vector<uint8_t> pdo_bytes(uint16_t index, uint8_t entries, uint8_t sm, uint8_t name_idx,
                               std::vector<std::vector<uint8_t>> entry_list) {
    // The PDO header is 8 bytes: index little-endian in bytes 0–1, entry count in byte 2, sync
    // manager in byte 3, name index in byte 5, and zeros elsewhere. The count is written as given
    // and never checked against entry_list, so a case can declare more entries than it supplies.
    std::vector<uint8_t> data{static_cast<uint8_t>(index & 0xFF),
                              static_cast<uint8_t>(index >> 8),
                              entries,
                              sm,
                              0,
                              name_idx,
                              0,
                              0};
    for (const auto& e : entry_list)
        data.insert(data.end(), e.begin(), e.end());
    return data;
}

// A PDO entry is 8 bytes: index little-endian, subindex, name index, data type, bit length, then
// two zero bytes.
std::vector<uint8_t> entry(uint16_t index, uint8_t subindex, uint8_t name_idx, uint8_t type,
                           uint8_t bits) {
    return {static_cast<uint8_t>(index & 0xFF),
            static_cast<uint8_t>(index >> 8),
            subindex,
            name_idx,
            type,
            bits,
            0,
            0};
}

std::vector<uint8_t> general_bytes(uint8_t group, uint8_t order, uint8_t name) {
    std::vector<uint8_t> data(SII_GENERAL_BYTES, 0);
    data[0] = group;
    data[2] = order;
    data[3] = name;
    data[5] = 0x05;   // SDO and PDO assign
    data[12] = 0x92;  // -110 mA: feeds the E-bus
    data[13] = 0xFF;
    data[16] = 0x33;
    return data;
}

// A slave with every known category and a vendor-specific one.
sii_image full_image() {
    // String indices are 1-based against this table. Name 4 is "Inputs", name 3 is "Input 2", name
    // 6 is "DC Sync" and name 5 is "QI-2". Index 0 is used where no name is wanted.
    sii_image image = header_image();
    append_category(image, SII_CATEGORY_STRINGS,
                    strings_data({"DigIn", "Input 1", "Input 2", "Inputs", "QI-2", "DC Sync"}));
    append_category(image, SII_CATEGORY_GENERAL, general_bytes(1, 5, 5));
    append_category(image, SII_CATEGORY_FMMU, {1, 2, 3, 0xFF});
    append_category(image, SII_CATEGORY_SYNC_MANAGER,
                    {0x00, 0x10, 0x80, 0x00, 0x26, 0x00, 0x01, 0x01,    // mailbox out
                     0x00, 0x11, 0x02, 0x00, 0x20, 0x00, 0x01, 0x04});  // inputs, 2 bytes
    append_category(
        image, SII_CATEGORY_TXPDO,
        pdo_bytes(0x1A00, 2, 1, 4, {entry(0x6000, 1, 2, 0x05, 8), entry(0x6000, 2, 3, 0x01, 1)}));
    // A PDO with zero entries is just its 8-byte header.
    append_category(image, SII_CATEGORY_RXPDO, pdo_bytes(0x1600, 0, 0, 0, {}));
    std::vector<uint8_t> dc(SII_DC_MODE_BYTES, 0);
    dc[0] = 0x40;  // cycle time 0: 0x00030D40 = 200000
    dc[1] = 0x0D;
    dc[2] = 0x03;
    dc[14] = 0x00;  // assign-activate 0x0300
    dc[15] = 0x03;
    // Byte 18 is the name index: 6 resolves to "DC Sync".
    dc[18] = 6;
    append_category(image, SII_CATEGORY_DC, dc);
    // Setting the vendor-specific bit gives a type the decoder has no layout for, so it must keep
    // the bytes raw and mark them as not decoded.
    append_category(image, SII_CATEGORY_VENDOR_SPECIFIC | 0x0123, {0xDE, 0xAD, 0xBE, 0xEF});
    append_words(image, {SII_CATEGORY_END});
    return image;
}

// Returns the first category of the given type, or nullptr. Several callers below dereference the
// result directly, so they rely on the category being present.
const sii_decoded_category* find(const sii_decoded& d, uint16_t type) {
    for (const auto& c : d.categories)
        if (c.type == type)
            return &c;
    return nullptr;
}

TEST(SiiDecode, SampleImageIsSoundWithItsStringsAndGeneralCategory) {
    const auto loaded = sii_load_file(QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin");
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.message;
    const sii_decoded d = sii_decode(loaded.image);
    EXPECT_TRUE(d.sound()) << testing::PrintToString(d.problems);
    EXPECT_TRUE(d.list_ended);
    EXPECT_EQ(d.strings, (std::vector<std::string>{"DigOut", "QD-8 8 Ch. Dig. Output 24V", "QD-8",
                                                   "Quorvel Sample Devices"}));
    const auto* general = find(d, SII_CATEGORY_GENERAL);
    ASSERT_NE(general, nullptr);
    ASSERT_TRUE(general->general.has_value());
    EXPECT_EQ(d.string_at(general->general->name_idx), "QD-8 8 Ch. Dig. Output 24V");
    // The sample file stores +110 here, while full_image stores -110; between them they cover both
    // signs of the field.
    EXPECT_EQ(general->general->current_on_ebus, 110);
    EXPECT_EQ(general->general->physical_port, 0x0033);
}

TEST(SiiDecode, EveryKnownCategoryIsDecoded) {
    const sii_image image = full_image();
    const sii_decoded d = sii_decode(image);
    EXPECT_TRUE(d.sound()) << testing::PrintToString(d.problems);
    // The eight categories are strings, general, FMMU, sync manager, TxPDO, RxPDO, DC and the
    // vendor one. The end marker is not counted as a category.
    ASSERT_EQ(d.categories.size(), 8u);
    // The header is 128 bytes, which is 64 words, so the list starts at word 0x0040, the offset
    // the problem messages below quote.
    EXPECT_EQ(d.categories[0].word_offset, SII_WORD_FIRST_CATEGORY);

    const auto* general = find(d, SII_CATEGORY_GENERAL);
    ASSERT_TRUE(general && general->general);
    EXPECT_EQ(general->general->coe_details, 0x05);
    EXPECT_EQ(general->general->current_on_ebus, -110);

    EXPECT_EQ(find(d, SII_CATEGORY_FMMU)->fmmus, (std::vector<uint8_t>{1, 2, 3, 0xFF}));

    const auto& sms = find(d, SII_CATEGORY_SYNC_MANAGER)->sync_managers;
    ASSERT_EQ(sms.size(), 2u);
    EXPECT_EQ(sms[0].start_address, 0x1000);
    EXPECT_EQ(sms[0].length, 128);
    EXPECT_EQ(sms[0].control, 0x26);
    EXPECT_EQ(sms[0].type, 1);
    EXPECT_EQ(sms[1].start_address, 0x1100);
    EXPECT_EQ(sms[1].type, 4);

    const auto& tx = find(d, SII_CATEGORY_TXPDO)->pdos;
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0].index, 0x1A00);
    EXPECT_EQ(tx[0].sync_m, 1);
    EXPECT_EQ(d.string_at(tx[0].name_idx), "Inputs");
    ASSERT_EQ(tx[0].entries.size(), 2u);
    EXPECT_EQ(tx[0].entries[1].index, 0x6000);
    EXPECT_EQ(tx[0].entries[1].subindex, 2);
    EXPECT_EQ(tx[0].entries[1].bit_len, 1);
    EXPECT_EQ(d.string_at(tx[0].entries[1].name_idx), "Input 2");
    EXPECT_TRUE(find(d, SII_CATEGORY_RXPDO)->pdos[0].entries.empty());

    const auto& dc = find(d, SII_CATEGORY_DC)->dc_modes;
    ASSERT_EQ(dc.size(), 1u);
    EXPECT_EQ(dc[0].cycle_time_0, 200000u);
    EXPECT_EQ(dc[0].assign_activate, 0x0300);
    EXPECT_EQ(d.string_at(dc[0].name_idx), "DC Sync");

    const auto* vendor = find(d, SII_CATEGORY_VENDOR_SPECIFIC | 0x0123);
    ASSERT_NE(vendor, nullptr);
    EXPECT_FALSE(vendor->decoded);
    EXPECT_EQ(vendor->raw, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

// problem is matched as a substring of any one reported problem, not as the whole message.
struct bad_image {
    const char* name;
    sii_image image;
    const char* problem;  // a piece of the message that names the fault
};

// end = false leaves off the 0xFFFF marker, which is how the "no end marker" case is built.
sii_image with_categories(std::initializer_list<std::pair<uint16_t, std::vector<uint8_t>>> list,
                          bool end = true) {
    sii_image image = header_image();
    for (const auto& [type, data] : list)
        append_category(image, type, data);
    if (end)
        append_words(image, {SII_CATEGORY_END});
    return image;
}

TEST(SiiDecode, MalformedImagesNameTheirFault) {
    sii_image bad_checksum = with_categories({});
    // Byte 0 lies inside the checksummed words, so flipping one bit breaks the checksum and
    // nothing else.
    bad_checksum.bytes[0] ^= 0x40;
    sii_image short_image = header_image();
    short_image.bytes.resize(100);
    sii_image larger_than_size = with_categories({});
    // Size word 0 gives 128 bytes (see the size table in sii_image_test), but the 128-byte header
    // plus the 2-byte end marker make 130. The checksum is recomputed after the edit so that the
    // size is the fault being tested.
    larger_than_size.set_word(SII_WORD_SIZE, 0);  // 128 bytes, the image holds 130
    sii_fix_checksum(larger_than_size);
    sii_image past_end = header_image();
    // Type, then a length of 16 words, then only one data word before the image ends.
    append_words(past_end, {SII_CATEGORY_GENERAL, 16, 0x0001});  // 16 words declared, 1 present
    sii_image no_length = header_image();
    // The type word is the image's last word, so there is no room for a length. The message's
    // "type 30" is this general type.
    append_words(no_length, {SII_CATEGORY_GENERAL});

    // Worked offsets: in "no end marker", 64 header words plus type, length and one data word end
    // at word 67 = 0x0043. In "string index past the table", the strings data is 5 bytes padded to
    // 3 words, plus 2 for type and length, so the general category sits at 0x40 + 5 = 0x45. In
    // "sync manager leftover", 12 bytes hold one 8-byte sync manager with 4 bytes left.
    const bad_image cases[] = {
        {"checksum", bad_checksum, "header checksum (word 0x0007) is"},
        {"shorter than the header", short_image, "shorter than the 128-byte SII header"},
        {"larger than its Size word", larger_than_size, "larger than the EEPROM of 128 bytes"},
        {"category past the end", past_end,
         "general category at word 0x0040 runs past the end of the image: 16 words declared, 1 "
         "present"},
        {"no length word", no_length, "category at word 0x0040 (type 30) has no length word"},
        {"no end marker", with_categories({{SII_CATEGORY_FMMU, {1, 2}}}, false),
         "no end marker (0xFFFF) before the image ends at word 0x0043"},
        {"header only", header_image(), "no category list: the image ends at word 0x0040"},
        {"string index past the table",
         with_categories({{SII_CATEGORY_STRINGS, strings_data({"a", "b"})},
                          {SII_CATEGORY_GENERAL, general_bytes(1, 2, 3)}}),
         "general category at word 0x0045: name_idx 3 is past the string table of 2 strings"},
        {"PDO entry name past the table",
         with_categories(
             {{SII_CATEGORY_TXPDO, pdo_bytes(0x1A00, 1, 3, 0, {entry(0x6000, 1, 9, 5, 8)})}}),
         "entry 0x6000:01 name_idx 9 is past the string table of 0 strings"},
        {"PDO entry count overruns its category",
         with_categories(
             {{SII_CATEGORY_TXPDO, pdo_bytes(0x1A00, 3, 3, 0, {entry(0x6000, 1, 0, 5, 8)})}}),
         "txpdo category at word 0x0040: PDO 0x1A00 declares 3 entries, only 1 fit"},
        {"PDO header cut", with_categories({{SII_CATEGORY_RXPDO, {0x00, 0x16, 0, 0}}}),
         "4 bytes at byte 0 are too short for a PDO"},
        {"string past the category",
         with_categories({{SII_CATEGORY_STRINGS, {2, 1, 'a', 9, 'b', 'c'}}}),
         "string 2 of 2 runs past the category's end"},
        {"general too short", with_categories({{SII_CATEGORY_GENERAL, std::vector<uint8_t>(16)}}),
         "16 bytes, 32 expected"},
        {"sync manager leftover",
         with_categories({{SII_CATEGORY_SYNC_MANAGER, std::vector<uint8_t>(12)}}),
         "4 bytes left over after 1 sync managers"},
    };
    // A case passes only if the image is judged unsound and at least one problem contains the
    // expected fragment, so other extra problems are allowed.
    for (const auto& c : cases) {
        const sii_decoded d = sii_decode(c.image);
        EXPECT_FALSE(d.sound()) << c.name;
        bool found = false;
        for (const auto& problem : d.problems)
            found = found || problem.find(c.problem) != std::string::npos;
        EXPECT_TRUE(found) << c.name << ": " << testing::PrintToString(d.problems);
    }
}

TEST(SiiDecode, WalkStopsAtTheEndMarkerAndIgnoresWhatFollows) {
    sii_image image = with_categories({{SII_CATEGORY_FMMU, {1, 2}}});
    // If the walk read past the marker, this declared length of 0x7FFF words would overrun the
    // image and add a problem, so an empty problem list shows it stopped.
    append_words(image, {SII_CATEGORY_GENERAL, 0x7FFF});  // after the end: never read
    const auto list = sii_walk_categories(image);
    EXPECT_TRUE(list.ended);
    // Type, length and one data word follow the first category word, so the marker sits at offset
    // +3.
    EXPECT_EQ(list.end_word, SII_WORD_FIRST_CATEGORY + 3);
    ASSERT_EQ(list.categories.size(), 1u);
    EXPECT_TRUE(list.problems.empty());
}

TEST(SiiDecode, BlankEepromHasAWrongChecksumAndAnEmptyList) {
    // On an all-0xFF image, the first category word is 0xFFFF, which reads as the end marker. The
    // list therefore ends at once with no categories, and the checksum is the only problem.
    const sii_decoded d = sii_decode(sii_image{std::vector<uint8_t>(2048, 0xFF)});
    EXPECT_TRUE(d.list_ended);
    EXPECT_TRUE(d.categories.empty());
    ASSERT_EQ(d.problems.size(), 1u);
    EXPECT_NE(d.problems[0].find("header checksum"), std::string::npos);
}

}  // namespace
