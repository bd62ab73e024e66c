// Tests of the header checksum: the CRC-8, its verdict, fixing it and patching the alias.
#include "sii_checksum.h"

#include <gtest/gtest.h>

#include "sii_diff.h"
#include "sii_file.h"
#include "sii_fixture.h"

namespace {

// The nine ASCII digits are the usual check input for a CRC. Empty input must return the initial
// value 0xFF untouched, which shows that no final XOR is applied. A single zero byte runs exactly
// one byte through the polynomial.
TEST(SiiChecksum, Crc8MatchesReferenceValues) {
    // Values of CRC-8, polynomial 0x07, initial 0xFF, not reflected, no final XOR.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(sii_crc8(check, sizeof check), 0xFB);
    EXPECT_EQ(sii_crc8(nullptr, 0), 0xFF);
    const uint8_t zero[] = {0x00};
    EXPECT_EQ(sii_crc8(zero, 1), 0xF3);
}

TEST(SiiChecksum, SampleImageChecksumIsRight) {
    // The sample's checksum byte comes from its generator, written apart from this code.
    const auto loaded = sii_load_file(QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin");
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.message;
    const auto verdict = sii_header_checksum(loaded.image);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(verdict->ok);
    EXPECT_EQ(verdict->stored, verdict->computed);
    // Pinning the stored byte to the sample file's own value checks the reading of word 7 against
    // a number this code did not produce.
    EXPECT_EQ(verdict->stored, 0x64);
}

TEST(SiiChecksum, AnyChangedByteOfWordsZeroToSixIsCaught) {
    const sii_image good = sii_test::header_image();
    // Each pass flips the lowest bit of one covered byte of an otherwise good header. A CRC-8
    // catches every single-bit change, so every pass must report a bad checksum.
    for (size_t at = 0; at < SII_CHECKSUM_COVERED_BYTES; ++at) {
        sii_image bad = good;
        bad.bytes[at] ^= 0x01;
        const auto verdict = sii_header_checksum(bad);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_FALSE(verdict->ok) << "byte " << at;
    }
    // Bytes past word 7 are not covered.
    sii_image identity_changed = good;
    // set_dword writes two words, so only words past the covered range change here.
    identity_changed.set_dword(SII_WORD_SERIAL, 0xFFFFFFFF);
    EXPECT_TRUE(sii_header_checksum(identity_changed)->ok);
}

TEST(SiiChecksum, FixChangesOnlyWordSeven) {
    sii_image image = sii_test::header_image();
    image.set_word(SII_WORD_CHECKSUM, 0xAB12);
    const sii_image before = image;
    EXPECT_FALSE(sii_header_checksum(image)->ok);
    ASSERT_TRUE(sii_fix_checksum(image));
    EXPECT_TRUE(sii_header_checksum(image)->ok);
    EXPECT_EQ(image.word(SII_WORD_CHECKSUM), sii_header_checksum(image)->computed);  // high byte 0
    // The difference must be exactly the single range of word 7, so the fix may rewrite no other
    // word.
    EXPECT_EQ(sii_word_differences(before, image),
              (std::vector<sii_word_range>{{SII_WORD_CHECKSUM, SII_WORD_CHECKSUM}}));
}

TEST(SiiChecksum, AliasPatchWritesAliasAndItsChecksumOnly) {
    sii_image image = sii_test::header_image();
    const sii_image before = image;
    // The alias must land in its word and the checksum must be recomputed in the same call. The
    // diff allows those two single-word ranges and nothing else.
    ASSERT_TRUE(sii_set_alias(image, 0x1234));
    EXPECT_EQ(image.word(SII_WORD_ALIAS), 0x1234);
    EXPECT_TRUE(sii_header_checksum(image)->ok);
    EXPECT_EQ(sii_word_differences(before, image),
              (std::vector<sii_word_range>{{SII_WORD_ALIAS, SII_WORD_ALIAS},
                                           {SII_WORD_CHECKSUM, SII_WORD_CHECKSUM}}));
}

TEST(SiiChecksum, ImageWithoutWordSevenHasNoChecksumAndIsLeftAlone) {
    // 14 bytes hold words 0 to 6, leaving no word 7 for a checksum. All three calls must refuse,
    // and the bytes must come back unchanged.
    sii_image image{std::vector<uint8_t>(14, 0x11)};  // words 0-6 only
    EXPECT_FALSE(sii_header_checksum(image).has_value());
    EXPECT_FALSE(sii_fix_checksum(image));
    EXPECT_FALSE(sii_set_alias(image, 7));
    EXPECT_EQ(image.bytes, std::vector<uint8_t>(14, 0x11));
}

}  // namespace
