// Tests of image files: the checks every loaded file gets, format by extension, the bin -> HEX ->
// bin round trip and the save through a temporary file.
#include "sii_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using sii_test::temp_dir;

// Each byte is i * 31 + 7 truncated to 8 bits. Neighbouring bytes differ, so a lost, shifted or
// reordered byte changes the result.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

TEST(SiiFile, BadBinaryFilesAreRefusedWithTheirClass) {
    temp_dir dir;
    // A directory carrying a .bin name must be refused as unopenable rather than read.
    std::filesystem::create_directory(dir.path() / "folder.bin");
    const struct {
        const char* name;
        std::string path;
        sii_load_error error;
    } cases[] = {
        {"missing", dir.file("missing.bin"), sii_load_error::cannot_open},
        {"directory", dir.file("folder.bin"), sii_load_error::cannot_open},
        {"empty", dir.write("empty.bin", std::vector<uint8_t>{}), sii_load_error::empty},
        {"odd length", dir.write("odd.bin", pattern(2047)), sii_load_error::odd_length},
        {"one byte over 32 KiB", dir.write("over.bin", pattern(32769)), sii_load_error::too_large},
        {"1 MiB", dir.write("huge.bin", pattern(1 << 20)), sii_load_error::too_large},
        {"empty HEX", dir.write("empty.hex", std::string{}), sii_load_error::empty},
        {"HEX of an odd byte count", dir.write("odd.hex", ":0100000055AA\n:00000001FF\n"),
         sii_load_error::odd_length},
    };
    // Every failure must leave the image empty and quote the path, so a caller can report the
    // message without adding context.
    for (const auto& c : cases) {
        const auto loaded = sii_load_file(c.path);
        EXPECT_EQ(loaded.status.error, c.error) << c.name << ": " << loaded.status.message;
        EXPECT_TRUE(loaded.image.bytes.empty()) << c.name;
        // The message names the file.
        EXPECT_NE(loaded.status.message.find(c.path), std::string::npos)
            << c.name << ": " << loaded.status.message;
    }
}

TEST(SiiFile, BinaryBytesLoadUnchangedUpToThe32KiBLimit) {
    temp_dir dir;
    std::vector<uint8_t> bytes = pattern(32768);
    // A 0x0D 0x0A pair must come back as the same two bytes, so the file has to be read in binary
    // mode, with no line-ending translation.
    bytes[10] = 0x0D;  // CR LF stays as it is
    bytes[11] = 0x0A;
    const auto loaded = sii_load_file(dir.write("full.bin", bytes));
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.message;
    EXPECT_EQ(loaded.image.bytes, bytes);
}

TEST(SiiFile, HexErrorsNameTheFileAndLine) {
    temp_dir dir;
    const std::string path = dir.write("bad.hex", ":00000001FF\r\n:020000001122CC\r\n");
    const auto loaded = sii_load_file(path);
    EXPECT_EQ(loaded.status.error, sii_load_error::hex_no_end);
    EXPECT_EQ(loaded.status.line, 2u);
    // rfind with start position 0 can only match at index 0, so this is a prefix test: the message
    // must begin with the path and the line number.
    EXPECT_EQ(loaded.status.message.rfind(path + ": Intel HEX line 2", 0), 0u)
        << loaded.status.message;
}

TEST(SiiFile, FormatFollowsTheExtensionUnlessGiven) {
    EXPECT_EQ(sii_format_for_path("a/b.hex"), sii_file_format::hex);
    EXPECT_EQ(sii_format_for_path("a/B.HEX"), sii_file_format::hex);
    EXPECT_EQ(sii_format_for_path("a/b.bin"), sii_file_format::bin);
    // Only the last path component's extension counts, so a .hex directory name does not make the
    // file HEX.
    EXPECT_EQ(sii_format_for_path("a.hex/b"), sii_file_format::bin);
    EXPECT_EQ(sii_format_for_path("image"), sii_file_format::bin);
    EXPECT_EQ(sii_format_from_extension("x.Bin"), sii_file_format::bin);
    EXPECT_FALSE(sii_format_from_extension("x.txt").has_value());
    // sii_format_for_path falls back to bin, while sii_format_from_extension reports an unknown or
    // missing extension as no value.
    EXPECT_FALSE(sii_format_from_extension("x.hex/y").has_value());
    EXPECT_EQ(sii_format_from_name("hex"), sii_file_format::hex);
    EXPECT_FALSE(sii_format_from_name("HEXX").has_value());

    // An explicit format wins over the extension.
    temp_dir dir;
    // Valid HEX text saved under a .bin name. Without the explicit format it would be loaded as
    // raw bytes.
    const std::string text = ":020000001122CB\n:00000001FF\n";
    const auto as_hex = sii_load_file(dir.write("image.bin", text), sii_file_format::hex);
    ASSERT_TRUE(as_hex.status.ok()) << as_hex.status.message;
    EXPECT_EQ(as_hex.image.bytes, (std::vector<uint8_t>{0x11, 0x22}));
}

TEST(SiiFile, BinToHexToBinIsByteIdentical) {
    temp_dir dir;
    const auto sample = sii_load_file(QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin");
    ASSERT_TRUE(sample.status.ok()) << sample.status.message;
    std::string error;
    // The .hex extension of the target selects HEX output, and the reload of again.bin selects
    // binary.
    ASSERT_TRUE(sii_save_file(dir.file("sample.hex"), sample.image, error)) << error;
    const auto hex = sii_load_file(dir.file("sample.hex"));
    ASSERT_TRUE(hex.status.ok()) << hex.status.message;
    ASSERT_TRUE(sii_save_file(dir.file("again.bin"), hex.image, error)) << error;
    EXPECT_EQ(dir.read("again.bin"), sample.image.bytes);
    // 2048 bytes: 128 data records and the end record.
    const auto text = dir.read("sample.hex");
    // 2048 bytes in 128 data records is 16 bytes per record, plus one end record, giving 129
    // lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 129);
}

TEST(SiiFile, SaveReplacesTheTargetKeepingItsPermissionsAndLeavesNoTemporary) {
    temp_dir dir;
    const std::string path = dir.write("image.bin", pattern(64));
    // Not what a new file gets (0640 on POSIX; Windows knows only the read-only attribute, and
    // keeps what it has).
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The permissions are read back instead of assuming the requested ones, because a platform may
    // keep less than was asked for.
    const fs::perms before = fs::status(path).permissions();
    std::string error;
    ASSERT_TRUE(sii_save_file(path, sii_image{pattern(128)}, error)) << error;
    EXPECT_EQ(dir.read("image.bin"), pattern(128));
    EXPECT_EQ(fs::status(path).permissions(), before);
    // Only the target is left, so the temporary file was renamed over it or removed.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"image.bin"});
}

TEST(SiiFile, FailedSaveLeavesTheTargetAsItWasAndNoTemporary) {
    temp_dir dir;
    // A non-empty folder in the target's place: the rename cannot replace it.
    std::filesystem::create_directory(dir.path() / "image.bin");
    // Placing a file inside the folder makes it non-empty, so the final rename has to fail.
    dir.write("image.bin/keep", std::string("kept"));
    std::string error;
    EXPECT_FALSE(sii_save_file(dir.file("image.bin"), sii_image{pattern(16)}, error));
    EXPECT_NE(error.find("image.bin"), std::string::npos) << error;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"image.bin"});
    // The folder's content must survive the failed save untouched.
    EXPECT_EQ(dir.read("image.bin/keep"), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));

    // A missing parent directory must fail too, and the error must name the missing part.
    EXPECT_FALSE(sii_save_file(dir.file("missing/image.bin"), sii_image{pattern(16)}, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
