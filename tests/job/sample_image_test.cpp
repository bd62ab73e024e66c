// The sample image in examples/: a plausible 2 KiB SII image that the job writes and verifies.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "ecat_frame.h"
#include "job_fixture.h"

namespace {

// The directory macro is joined to the file name by literal concatenation, so it must expand to a
// string literal.
const char* const SAMPLE_IMAGE = QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin";

// Reads the whole file as raw bytes. A missing file gives an empty vector, which each test's size
// assertion then rejects.
std::vector<uint8_t> sample() {
    std::ifstream in(SAMPLE_IMAGE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The SII header checksum: CRC-8, polynomial 0x07, initial value 0xFF, over bytes 0-13.
uint8_t sii_crc8(const uint8_t* bytes, int length) {
    uint8_t crc = 0xFF;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Shifts most significant bit first and folds in the polynomial whenever the bit
            // shifted out was set. There is no reflection and no final XOR.
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07)
                               : static_cast<uint8_t>(crc << 1);
        }
    }
    return crc;
}

TEST(SampleImage, HasAValidSiiHeader) {
    const auto image = sample();
    ASSERT_EQ(image.size(), 2048u);
    // Byte 14 holds the checksum of bytes 0 to 13, and byte 15 must be zero.
    EXPECT_EQ(image[14], sii_crc8(image.data(), 14));
    EXPECT_EQ(image[15], 0x00);
    EXPECT_EQ(ecat_get_u16(image.data(), image.size(), 124), 15);  // Size: 2 KiB
    EXPECT_EQ(ecat_get_u16(image.data(), image.size(), 126), 1);   // Version
    EXPECT_NE(ecat_get_u32(image.data(), image.size(), 16), 0u);   // Vendor ID
    EXPECT_NE(ecat_get_u32(image.data(), image.size(), 20), 0u);   // Product Code
}

TEST(SampleImage, HasStringsAndGeneralCategoriesThenTheEndMarker) {
    const auto image = sample();
    ASSERT_EQ(image.size(), 2048u);
    std::vector<uint16_t> types;
    size_t offset = 128;  // categories start at word 0x0040
    // Bounding the walk at 16 categories keeps a corrupt length or a missing end marker from
    // looping forever.
    for (int categories_max = 16; categories_max > 0; --categories_max) {
        const uint16_t type = ecat_get_u16(image.data(), image.size(), offset);
        if (type == 0xFFFF)
            break;
        const uint16_t words = ecat_get_u16(image.data(), image.size(), offset + 2);
        types.push_back(type);
        // Each category is a type word and a length in words, followed by its data. For example, a
        // 10-word category at byte 128 puts the next one at 128 + 4 + 20 = 152.
        offset += 4 + 2u * words;
        ASSERT_LE(offset + 2, image.size());
    }
    EXPECT_EQ(types, (std::vector<uint16_t>{10, 30}));
    ASSERT_EQ(ecat_get_u16(image.data(), image.size(), offset), 0xFFFF);
    // The Strings category: its count of strings, each with its length, within the category.
    EXPECT_GE(image[132], 1);
    // The scan starts at the end marker itself, so the marker and all padding after it must be
    // 0xFF.
    for (size_t b = offset; b < image.size(); ++b)
        EXPECT_EQ(image[b], 0xFF) << "byte " << b;
}

using SampleJobTest = JobTest;

TEST_F(SampleJobTest, SampleIsWrittenAndVerifiedWithItsIdentity) {
    const auto image = sample();
    recording_log log;
    job_outcome outcome = job_outcome::refused;
    ASSERT_TRUE(run_programming_job("sim", SAMPLE_IMAGE, log, outcome));
    EXPECT_EQ(outcome, job_outcome::verified);
    // The expected identity lines come from the four 32-bit words at bytes 16, 20, 24 and 28 of
    // the sample itself.
    EXPECT_EQ(mask_durations(log.updates),
              loaded_job_updates("1 slaves found.\r\n",
                                 identity_lines(ecat_get_u32(image.data(), image.size(), 16),
                                                ecat_get_u32(image.data(), image.size(), 20),
                                                ecat_get_u32(image.data(), image.size(), 24),
                                                ecat_get_u32(image.data(), image.size(), 28)),
                                 VERDICT_OK));
    EXPECT_EQ(sim_last_opened_segment()->slave(1).eeprom(), image);
}

}  // namespace
