// Tests of the SII image: word access at the image's bounds, header fields, the Size word rule.
#include "sii_image.h"

#include <gtest/gtest.h>

#include "sii_file.h"
#include "sii_fixture.h"

namespace {

TEST(SiiImage, WordsAreLittleEndianAndBoundedByTheImage) {
    // Five bytes give word_count 2: the odd last byte belongs to no word.
    sii_image image{{0x34, 0x12, 0x78, 0x56, 0xAA}};  // two words and an odd trailing byte
    EXPECT_EQ(image.word_count(), 2u);
    EXPECT_EQ(image.word(0), 0x1234);
    // dword(0) takes word 0 as its low half and word 1 as its high half: 0x1234 | 0x5678 << 16.
    EXPECT_EQ(image.dword(0), 0x56781234u);
    EXPECT_FALSE(image.word(2).has_value());  // the trailing byte is not a word
    EXPECT_FALSE(image.dword(1).has_value());
    // An index this large must be refused rather than wrap round to a valid byte offset.
    EXPECT_FALSE(image.dword(UINT32_MAX).has_value());

    EXPECT_FALSE(image.set_word(2, 0xBEEF));
    EXPECT_FALSE(image.set_dword(1, 0xDEADBEEF));
    // The refused writes must not change even the bytes that were in range.
    EXPECT_EQ(image.bytes, (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0xAA}));
    EXPECT_TRUE(image.set_dword(0, 0x01020304));
    // 0x01020304 is stored low byte first as 04 03 02 01, and the trailing byte is left alone.
    EXPECT_EQ(image.bytes, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0xAA}));
}

TEST(SiiImage, HeaderFieldsOfTheSampleImage) {
    const auto loaded = sii_load_file(QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin");
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.message;
    const auto header = sii_read_header(loaded.image);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->vendor_id, 0x00000A51u);
    EXPECT_EQ(header->product_code, 0x0D080001u);
    EXPECT_EQ(header->revision, 0x00010002u);
    EXPECT_EQ(header->serial, 0x00001234u);
    EXPECT_EQ(header->pdi_control, 0x0C04);
    EXPECT_EQ(header->sync_impulse_length, 1000);
    EXPECT_EQ(header->size_word, 15);
    EXPECT_EQ(header->version, 1);
    EXPECT_EQ(sii_eeprom_bytes(header->size_word), 2048u);
}

TEST(SiiImage, MailboxAndAliasFieldsComeFromTheirWords) {
    sii_image image = sii_test::header_image();
    image.set_word(SII_WORD_ALIAS, 0x0102);
    image.set_word(SII_WORD_BOOTSTRAP_RX_OFFSET, 0x1000);
    image.set_word(SII_WORD_BOOTSTRAP_TX_SIZE, 0x0080);
    image.set_word(SII_WORD_STANDARD_RX_OFFSET, 0x1800);
    image.set_word(SII_WORD_STANDARD_RX_SIZE, 0x0100);
    image.set_word(SII_WORD_STANDARD_TX_OFFSET, 0x1C00);
    image.set_word(SII_WORD_STANDARD_TX_SIZE, 0x0200);
    image.set_word(SII_WORD_MAILBOX_PROTOCOLS, SII_MAILBOX_COE | SII_MAILBOX_FOE);
    const auto header = sii_read_header(image);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->alias, 0x0102);
    EXPECT_EQ(header->bootstrap_rx_offset, 0x1000);
    EXPECT_EQ(header->bootstrap_tx_size, 0x0080);
    EXPECT_EQ(header->standard_rx_offset, 0x1800);
    EXPECT_EQ(header->standard_rx_size, 0x0100);
    EXPECT_EQ(header->standard_tx_offset, 0x1C00);
    EXPECT_EQ(header->standard_tx_size, 0x0200);
    // The field holds the word's value as written, with no mapping applied.
    EXPECT_EQ(header->mailbox_protocols, 0x000C);
}

TEST(SiiImage, NoHeaderFromAnImageShorterThanTheHeader) {
    sii_image image = sii_test::header_image();
    // 126 bytes is one word short of the header, which is enough to get no header at all.
    image.bytes.resize(SII_HEADER_BYTES - 2);
    EXPECT_FALSE(sii_read_header(image).has_value());
}

TEST(SiiImage, SizeWordGivesTheEepromByteCountUncapped) {
    const struct {
        uint16_t size_word;
        uint32_t bytes;
    } cases[] = {{0, 128}, {15, 2048}, {31, 4096}, {255, 32768}, {0xFFFF, 8388608}};
    for (const auto& c : cases)
        EXPECT_EQ(sii_eeprom_bytes(c.size_word), c.bytes) << c.size_word;
}

}  // namespace
