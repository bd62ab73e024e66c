// Tests of the Intel HEX reader and writer: records read and ignored, gaps, line ends, and a table
// of malformed files with the class of fault and the line named.
#include "intel_hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The image bound passed to every parse: data at or past byte 32768 is refused.
constexpr size_t LIMIT = 32768;

// Parses a file expected to be well formed and returns its bytes.
std::vector<uint8_t> parsed(const std::string& text) {
    std::vector<uint8_t> bytes;
    const auto status = intel_hex_parse(text, LIMIT, bytes);
    EXPECT_TRUE(status.ok()) << status.message;
    return bytes;
}

TEST(IntelHex, DataRecordsWithGapsFilledWithFF) {
    // Two bytes at 0, two at 6: bytes 2-5 are a gap.
    const auto bytes = parsed(":020000001122CB\n:02000600334481\n:00000001FF\n");
    // Each record is a colon, byte count, 16-bit address, type 00, data and checksum; 00000001FF
    // is the end record.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x11, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0x33, 0x44}));
}

// The bytes no record gave, below the highest data byte, are reported as ranges: a file with a
// hole would otherwise be written with 0xFF there without a word.
TEST(IntelHex, GapsBelowTheHighestDataByteAreReported) {
    std::vector<uint8_t> bytes;
    std::vector<intel_hex_gap> gaps;
    // Bytes 0-1, 6-7, 9: gaps 2-5 and 8; nothing after the last data byte counts.
    const auto status = intel_hex_parse(
        ":020000001122CB\n:02000600334481\n:0100090055A1\n:00000001FF\n", LIMIT, bytes, gaps);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].first, 2u);
    EXPECT_EQ(gaps[0].last, 5u);
    EXPECT_EQ(gaps[1].first, 8u);
    EXPECT_EQ(gaps[1].last, 8u);
    // Reusing the same vectors: a parse with no holes leaves gaps empty, so earlier results are
    // cleared rather than appended to.
    ASSERT_TRUE(intel_hex_parse(":020000001122CB\n:00000001FF\n", LIMIT, bytes, gaps).ok());
    EXPECT_TRUE(gaps.empty());
}

TEST(IntelHex, LineEndsCaseBlankLinesAndStartRecordsAreAccepted) {
    // Both files hold 11 bytes at 0x10. The second adds CRLF line ends, lowercase digits, blank
    // lines, and start-address records of types 03 and 05, none of which changes the bytes.
    const std::string lf = ":0B0010006164647265737320676170A7\n:00000001FF\n";
    const std::string crlf_lower =
        "\r\n:0b0010006164647265737320676170a7\r\n:0400000300003800C1\r\n"
        ":0400000500000000F7\r\n:00000001ff\r\n\r\n";
    const auto a = parsed(lf);
    EXPECT_EQ(a, parsed(crlf_lower));
    ASSERT_EQ(a.size(), 0x10u + 11);
    EXPECT_EQ(std::string(a.begin() + 0x10, a.end()), "address gap");
    // Bytes below the first record form a gap, so byte 0 is 0xFF.
    EXPECT_EQ(a[0], 0xFF);
}

TEST(IntelHex, ExtendedAddressRecordsMoveTheBase) {
    // 02: segment 0x0100 * 16 = 0x1000; then 04 with 0 brings the base back to 0.
    const auto bytes =
        parsed(":020000020100FB\n:0100000055AA\n:020000040000FA\n:010002006697\n:00000001FF\n");
    // 0x1000 + 1: the image ends at the highest byte written.
    ASSERT_EQ(bytes.size(), 0x1001u);
    EXPECT_EQ(bytes[0x1000], 0x55);
    EXPECT_EQ(bytes[2], 0x66);
}

struct bad_hex {
    const char* name;
    std::string text;
    sii_load_error error;
    uint32_t line;
};

TEST(IntelHex, MalformedFilesAreRefusedNamingTheLine) {
    const bad_hex cases[] = {
        {"bad checksum", ":020000001122CC\n:00000001FF\n", sii_load_error::hex_checksum, 1},
        {"no colon", ":020000001122CB\n020000001122CB\n:00000001FF\n", sii_load_error::hex_syntax,
         2},
        {"non-hex digit", ":0200000011G2CB\n:00000001FF\n", sii_load_error::hex_syntax, 1},
        {"odd digit count", ":020000001122CB0\n:00000001FF\n", sii_load_error::hex_syntax, 1},
        {"count beyond the data", ":030000001122CA\n:00000001FF\n", sii_load_error::hex_syntax, 1},
        {"too short for a record", ":0000\n", sii_load_error::hex_syntax, 1},
        {"unknown type 06", ":00000006FA\n:00000001FF\n", sii_load_error::hex_record, 1},
        {"end record with data", ":01000001AA54\n", sii_load_error::hex_record, 1},
        {"04 record of one byte", ":01000004AA51\n:00000001FF\n", sii_load_error::hex_record, 1},
        {"data past 32 KiB", "\n:107FF8000000000000000000000000000000000079\n:00000001FF\n",
         sii_load_error::hex_address, 2},
        {"segment base past 32 KiB", ":020000020800F4\n:0100000055AA\n:00000001FF\n",
         sii_load_error::hex_address, 2},
        {"linear base past 32 KiB", ":020000040001F9\n:0100000055AA\n:00000001FF\n",
         sii_load_error::hex_address, 2},
        {"same address twice", ":020000001122CB\n:0100010033CB\n:00000001FF\n",
         sii_load_error::hex_address, 2},
        {"no end record", ":020000001122CB\n", sii_load_error::hex_no_end, 1},
        {"data after the end", ":00000001FF\n:020000001122CB\n", sii_load_error::hex_no_end, 2},
        {"no data records", ":00000001FF\n", sii_load_error::empty, 0},
        {"empty text", "", sii_load_error::hex_no_end, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes{1, 2, 3};
        const auto status = intel_hex_parse(c.text, LIMIT, bytes);
        EXPECT_EQ(status.error, c.error) << c.name << ": " << status.message;
        EXPECT_EQ(status.line, c.line) << c.name;
        EXPECT_TRUE(bytes.empty()) << c.name;
        EXPECT_FALSE(status.message.empty()) << c.name;
        if (c.line > 0) {
            EXPECT_NE(status.message.find("line " + std::to_string(c.line)), std::string::npos)
                << c.name << ": " << status.message;
        }
    }
}

// 0x7FFF is the last address below the limit, so one byte there makes an image of exactly LIMIT
// bytes.
TEST(IntelHex, LastByteBelowTheLimitIsAccepted) {
    const auto bytes = parsed(":017FFF00AAD7\n:00000001FF\n");
    ASSERT_EQ(bytes.size(), LIMIT);
    EXPECT_EQ(bytes[LIMIT - 1], 0xAA);
}

TEST(IntelHex, TextLongerThanTheBoundIsRefusedUnread) {
    // Only newlines, but one byte over INTEL_HEX_TEXT_BYTES_MAX: the length alone decides the
    // fault.
    std::string text(INTEL_HEX_TEXT_BYTES_MAX + 1, '\n');
    std::vector<uint8_t> bytes;
    EXPECT_EQ(intel_hex_parse(text, LIMIT, bytes).error, sii_load_error::too_large);
}

TEST(IntelHex, WritesSixteenBytesPerRecordThenTheEndRecord) {
    const std::string gap = "address gap";
    std::vector<uint8_t> bytes(0x10 + gap.size(), 0xFF);
    std::copy(gap.begin(), gap.end(), bytes.begin() + 0x10);
    // 0xFF bytes are written like any others, 16 per record, so the leading gap becomes a full
    // record; an empty image gives only the end record.
    EXPECT_EQ(intel_hex_format(bytes),
              ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n"
              ":0B0010006164647265737320676170A7\n"
              ":00000001FF\n");
    EXPECT_EQ(intel_hex_format({}), ":00000001FF\n");
}

TEST(IntelHex, WrittenTextReadsBackToTheSameBytes) {
    std::vector<uint8_t> bytes(LIMIT);
    // A pattern that changes at every byte across the full 32 KiB, so a misplaced record would
    // show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const std::string text = intel_hex_format(bytes);
    EXPECT_EQ(text.find(":02000004"), std::string::npos);  // no 04 record below 64 KiB
    EXPECT_EQ(parsed(text), bytes);
}

}  // namespace
