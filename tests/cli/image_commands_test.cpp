// Tests of `quorvel info` and `quorvel image check|fix|convert`, run as the user runs them: exit
// statuses, what each prints, and what each leaves on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "../sii/sii_fixture.h"
#include "../sii/temp_dir.h"
#include "sii_diff.h"
#include "sii_file.h"

namespace {

using namespace sii_test;

// Holds one run of the binary; status stays -1 when the pipe could not be opened or the process
// did not exit normally.
struct run_result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs quorvel with the arguments (each single-quoted for the shell).
run_result run(const temp_dir& dir, const std::vector<std::string>& arguments) {
    // Each argument is wrapped in single quotes, so paths with spaces reach the binary as one
    // argument each.
    std::string command = "'" QUORVEL_BINARY "'";
    for (const auto& a : arguments)
        command += " '" + a + "'";
    // The pipe from popen carries only standard output, so standard error goes to a file in the
    // test's directory and is read back once the process has ended.
    const std::string err_path = dir.file("stderr.txt");
    command += " 2>'" + err_path + "'";
    run_result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t got;
    // Reads until fread returns 0, so output larger than the 4096-byte buffer is gathered in
    // pieces.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, got);
    const int status = ::pclose(pipe);
    // A process ended by a signal has no exit status and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto err = dir.read("stderr.txt");
    result.err.assign(err.begin(), err.end());
    // The stderr file is removed so that tests listing the directory see only the files the
    // command itself left there.
    std::filesystem::remove(err_path);
    return result;
}

// A sound image with a PDO, padded to 256 bytes with 0xFF.
sii_image sound_image() {
    // The header image with its Size word set to 1, followed by a strings category, a TXPDO
    // category and the end marker.
    sii_image image = header_image();
    image.set_word(SII_WORD_SIZE, 1);  // 256 bytes
    append_category(image, SII_CATEGORY_STRINGS, strings_data({"Input 1", "Inputs"}));
    append_category(image, SII_CATEGORY_TXPDO,
                    {0x00, 0x1A, 1, 3, 0, 2, 0, 0, 0x00, 0x60, 0x01, 1, 0x05, 8, 0, 0});
    append_words(image, {SII_CATEGORY_END});
    // Padding comes before sii_fix_checksum, so the checksum is computed on the finished image.
    image.bytes.resize(256, 0xFF);
    sii_fix_checksum(image);
    return image;
}

sii_image with_bad_checksum() {
    sii_image image = sound_image();
    // Changes the alias after the checksum was computed, so the stored checksum no longer matches.
    // Fixing it changes only the checksum word, as FixMakesCheckPassChangingOnlyWordSeven expects.
    image.set_word(SII_WORD_ALIAS, 0x0101);
    return image;
}

TEST(InfoCommand, SampleImageShowsIdentityChecksumAndCategories) {
    temp_dir dir;
    const auto r = run(dir, {"info", QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Vendor ID         0x00000A51\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Product code      0x0D080001\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Checksum          stored 0x64, computed 0x64: right\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  strings at word 0x0040"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    name              2 \"QD-8 8 Ch. Dig. Output 24V\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Problems\n  none\n"), std::string::npos) << r.out;
}

TEST(InfoCommand, JsonDocumentOfAFile) {
    temp_dir dir;
    std::string error;
    // The image is saved with a .hex name, so info reads it back from an Intel HEX file rather
    // than raw bytes.
    ASSERT_TRUE(sii_save_file(dir.file("image.hex"), sound_image(), error)) << error;
    const auto r = run(dir, {"info", "--json", dir.file("image.hex")});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exit"], 0);
    EXPECT_EQ(j["vendor_id"], VENDOR_ID);
    EXPECT_EQ(j["eeprom_bytes"], 256);
    EXPECT_TRUE(j["checksum"]["ok"].get<bool>());
    EXPECT_EQ(j["strings"][1], "Inputs");
    EXPECT_EQ(j["categories"][1]["pdos"][0]["entries"][0]["name"], "Input 1");
}

TEST(InfoCommand, UnsoundImageIsShownWithItsProblemsAndExitsZero) {
    temp_dir dir;
    sii_image image = with_bad_checksum();
    // info shows an unsound image in full and still exits 0. Judging soundness with exit 5 is left
    // to check and fix.
    const auto r = run(dir, {"info", dir.write("bad.bin", image.bytes)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("      0x6000:01  8 bit  \"Input 1\"  (USINT)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Problems\n  header checksum (word 0x0007) is"), std::string::npos)
        << r.out;
}

TEST(ImageCommands, UnreadableFilesExitTwoWithTheReason) {
    temp_dir dir;
    // 129 bytes cannot be split into whole 16-bit words, so every command refuses the file.
    const std::string odd = dir.write("odd.bin", std::vector<uint8_t>(129, 0));
    const std::string missing = dir.file("missing.bin");
    const std::string hex = dir.write("bad.hex", std::string(":020000001122CC\n:00000001FF\n"));
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"info", odd}, "odd length of 129 bytes"},
        {{"image", "check", missing}, "cannot open"},
        {{"image", "check", hex}, "Intel HEX line 1: checksum 0xCC, should be 0xCB"},
        {{"image", "fix", odd}, "odd length"},
        {{"image", "convert", hex, dir.file("out.bin")}, "Intel HEX line 1"},
    };
    // Every case must exit 2 and give on standard error the reason named in its row.
    for (const auto& c : cases) {
        const auto r = run(dir, c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // A convert whose input cannot be read must not create its output file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));

    // With --json the error goes to standard output as a JSON document, which carries the exit
    // code and names the file.
    const auto r = run(dir, {"image", "check", "--json", missing});
    EXPECT_EQ(r.status, 2);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exit"], 2);
    EXPECT_NE(j["error"].get<std::string>().find("missing.bin"), std::string::npos);
}

TEST(ImageCommands, CheckJudgesSoundness) {
    temp_dir dir;
    sii_image cut = sound_image();
    // Keeps the header and only the first 6 bytes after it, so the strings category starts but its
    // data runs past the end.
    cut.bytes.resize(SII_HEADER_BYTES + 6);  // strings category cut off
    const struct {
        const char* name;
        sii_image image;
        int status;
    } cases[] = {
        {"sound", sound_image(), 0},
        {"bad checksum", with_bad_checksum(), 5},
        {"cut category", cut, 5},
        {"larger than its Size word", sii_image{[] {
             auto bytes = sound_image().bytes;
             bytes.resize(512, 0xFF);
             return bytes;
         }()},
         5},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same image.bin before check reads it.
        const auto r = run(dir, {"image", "check", dir.write("image.bin", c.image.bytes)});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out << r.err;
        EXPECT_NE(r.out.find(c.status == 0 ? ": sound\n" : ": unsound\n"), std::string::npos)
            << c.name << ": " << r.out;
    }
    const auto r =
        run(dir, {"image", "check", "--json", dir.write("bad.bin", with_bad_checksum().bytes)});
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exit"], 5);
    EXPECT_FALSE(j["sound"].get<bool>());
    // The altered alias gives exactly one problem, the header checksum.
    ASSERT_EQ(j["problems"].size(), 1u);
}

TEST(ImageCommands, FixMakesCheckPassChangingOnlyWordSeven) {
    temp_dir dir;
    const sii_image bad = with_bad_checksum();
    const std::string path = dir.write("image.bin", bad.bytes);
    // With no -o, fix rewrites the input file in place.
    const auto fixed = run(dir, {"image", "fix", path});
    EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    EXPECT_EQ(run(dir, {"image", "check", path}).status, 0);
    // Only the checksum word may differ between the old image and the fixed one.
    EXPECT_EQ(sii_word_differences(bad.bytes, dir.read("image.bin")),
              (std::vector<sii_word_range>{{SII_WORD_CHECKSUM, SII_WORD_CHECKSUM}}));
    // The directory must hold image.bin alone afterwards, with no file left over from the rewrite.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"image.bin"}));  // no temporary left
}

TEST(ImageCommands, FixToAnotherFileLeavesTheInputAndKeepsHex) {
    temp_dir dir;
    std::string error;
    ASSERT_TRUE(sii_save_file(dir.file("in.hex"), with_bad_checksum(), error)) << error;
    const auto before = dir.read("in.hex");
    // With -o, the input file stays byte for byte as it was, and the output keeps the Intel HEX
    // format of its .hex name.
    const auto r = run(dir, {"image", "fix", dir.file("in.hex"), "-o", dir.file("out.hex")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("in.hex"), before);
    const auto out = sii_load_file(dir.file("out.hex"), sii_file_format::hex);
    ASSERT_TRUE(out.status.ok()) << out.status.message;
    EXPECT_EQ(sii_word_differences(with_bad_checksum(), out.image),
              (std::vector<sii_word_range>{{SII_WORD_CHECKSUM, SII_WORD_CHECKSUM}}));
}

TEST(ImageCommands, FixOfAnImageStillUnsoundSaysSoAndExitsFive) {
    temp_dir dir;
    sii_image image = with_bad_checksum();
    // Truncated as in CheckJudgesSoundness. Fixing the checksum cannot repair a cut category, so
    // fix exits 5 and lists what is still wrong.
    image.bytes.resize(SII_HEADER_BYTES + 6);
    const auto r = run(dir, {"image", "fix", dir.write("cut.bin", image.bytes)});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.out.find("still unsound:\n  strings category at word 0x0040 runs past the end"),
              std::string::npos)
        << r.out;
}

TEST(ImageCommands, ConvertBinToHexToBinIsByteIdentical) {
    temp_dir dir;
    const auto r1 = run(dir, {"image", "convert", QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin",
                              dir.file("sample.hex")});
    EXPECT_EQ(r1.status, 0) << r1.err;
    // The upper-case .BIN extension must also be accepted as binary.
    const auto r2 = run(dir, {"image", "convert", dir.file("sample.hex"), dir.file("back.BIN")});
    EXPECT_EQ(r2.status, 0) << r2.err;
    const auto sample = sii_load_file(QUORVEL_EXAMPLES_DIR "/sample_sii_2k.bin");
    // The round trip is checked against the sample as loaded, so the test passes only if both
    // conversions leave every byte unchanged.
    EXPECT_EQ(dir.read("back.BIN"), sample.image.bytes);
}

TEST(ImageCommands, ConvertNeedsKnownExtensions) {
    temp_dir dir;
    const std::string in = dir.write("image.bin", sound_image().bytes);
    const auto r = run(dir, {"image", "convert", in, dir.file("image.txt")});
    // An output name whose extension gives no format is a usage error (exit 64), reported before
    // any file is written.
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("image.txt: cannot tell the format"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("image.txt")));
}

}  // namespace
