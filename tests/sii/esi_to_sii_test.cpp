// The SII builder: ESI fragments and the header words and categories they must produce.
#include "esi_to_sii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "esi_fixture.h"
#include "esi_reader.h"

namespace {

// The smallest Eeprom most cases need: 2048 bytes with no ConfigData, Data or Category, so header
// words 0-7 come out zero apart from the checksum, and the image is filled out to 2048 bytes.
const char* const EEPROM_2K = "<Eeprom><ByteSize>2048</ByteSize></Eeprom>";

// Parses the whole ESI text and builds the image of its first device with the file's vendor ID. A
// failed read is recorded as a test failure and gives a default-constructed result, so the missing
// file is never dereferenced. A file with no devices makes at(0) throw std::out_of_range.
sii_build_result build(const std::string& xml) {
    const esi_read_result read = esi_read_text(xml);
    EXPECT_TRUE(read.file) << esi_error_text(read.error);
    if (!read.file)
        return {};
    return sii_build_from_esi(read.file->vendor_id, read.file->devices.at(0));
}

// Wraps a device body in the fixture's document, builds it, and fails the test on any fault. The
// returned bytes are the whole image, or empty when the build failed.
std::vector<uint8_t> built_image(const std::string& body) {
    const sii_build_result result = build(esi_device_document(body));
    EXPECT_EQ(result.fault, sii_build_fault::none) << esi_error_text(result.error);
    return result.image.bytes;
}

// Reads the little-endian word at a word address, so word 0x3E is byte 124 (low) and byte 125
// (high). An address past the image gives 0xDEAD, so a walk stops there instead of reading out of
// bounds.
uint16_t word(const std::vector<uint8_t>& image, size_t address) {
    if (image.size() < 2 * address + 2)
        return 0xDEAD;  // a value no case expects
    return static_cast<uint16_t>(image[2 * address] | image[2 * address + 1] << 8);
}

// The data of the first category of `type`, walking the list from word 0x40; empty if absent.
std::vector<uint8_t> category(const std::vector<uint8_t>& image, uint16_t type) {
    // Categories start after the 64-word header, at byte 128. Each is a type word, a length word
    // that counts data words, then the data, so the next category begins 2 + length words later.
    size_t address = 0x40;
    // The cap of 64 categories and the bounds check below end the walk on an image whose lengths
    // never lead to the 0xFFFF end marker.
    for (int categories_max = 64; categories_max > 0; --categories_max) {
        const uint16_t found = word(image, address);
        if (found == 0xFFFF || found == 0xDEAD)
            break;
        const uint16_t length = word(image, address + 1);
        // Byte offset of the data: for the first category, at word 0x40, it is 2 * 0x42 = 132.
        const size_t data = 2 * (address + 2);
        // A length that runs past the image ends the search with an empty result rather than a
        // partial copy.
        if (data + 2 * length > image.size())
            break;
        if (found == type)
            return {image.begin() + data, image.begin() + data + 2 * length};
        address += 2 + length;
    }
    return {};
}

// Lists the category types in image order, including the final 0xFFFF (or 0xDEAD when the walk
// leaves the image), so tests check both the order and the end marker. Unlike category(), it does
// not check that each category's data fits in the image.
std::vector<uint16_t> category_types(const std::vector<uint8_t>& image) {
    std::vector<uint16_t> types;
    size_t address = 0x40;
    for (int categories_max = 64; categories_max > 0; --categories_max) {
        const uint16_t type = word(image, address);
        types.push_back(type);
        if (type == 0xFFFF || type == 0xDEAD)
            break;
        address += 2 + word(image, address + 1);
    }
    return types;
}

// ---- Header words.

struct word_case {
    const char* what;
    std::string body;  // the device's content after its Type and Name
    size_t address;    // SII word address
    uint16_t expected;
};

// Lets gtest print a failing case as its description rather than as raw struct bytes.
void PrintTo(const word_case& c, std::ostream* out) {
    *out << c.what;
}

class SiiHeaderWord : public testing::TestWithParam<word_case> {};

TEST_P(SiiHeaderWord, ComesFromTheEsi) {
    const word_case& c = GetParam();
    const auto image = built_image(c.body);
    EXPECT_EQ(word(image, c.address), c.expected) << c.what << ": word 0x" << std::hex << c.address;
}

// Eight ConfigData bytes fill little-endian words 0-3: 05 0C is PDI control 0x0C05 in word 0, and
// E8 03 is 0x03E8 in word 2. Words 4-6 stay zero.
const std::string CONFIG =
    "<Eeprom><ByteSize>2048</ByteSize><ConfigData>050C0000E8030000"
    "</ConfigData></Eeprom>";
// The same eight bytes plus eight more, which fill words 4-7: 34 12 is alias 0x1234 and CC DD is
// 0xDDCC in word 6. The final pair 77 77 must give way to the computed checksum.
const std::string CONFIG_ALIAS =
    "<Eeprom><ByteSize>2048</ByteSize><ConfigData>050C0000E8030000"
    "3412AABBCCDD7777</ConfigData></Eeprom>";
// Two mailbox sync managers whose start addresses and DefaultSize feed header words 0x18-0x1B,
// with MBoxOut as the receive mailbox and MBoxIn as the send mailbox. An Outputs sync manager
// without DefaultSize follows them.
const std::string MAILBOX_SMS =
    "<Sm StartAddress=\"#x1800\" ControlByte=\"#x26\" DefaultSize=\"256\">MBoxOut</Sm>"
    "<Sm StartAddress=\"#x1C00\" ControlByte=\"#x22\" DefaultSize=\"192\">MBoxIn</Sm>"
    "<Sm StartAddress=\"#x1100\" ControlByte=\"#x24\">Outputs</Sm>";

// Each 32-bit value lands low word first, so product code 0x0D440001 puts 0x0001 at 0x0A and
// 0x0D44 at 0x0B. BootStrap bytes 00 10 F4 00 F4 10 F4 00 fill words 0x14-0x17 in order. Word 0x1C
// sets one bit per mailbox protocol: AoE 0x01, EoE 0x02, CoE 0x04, FoE 0x08, SoE 0x10, VoE 0x20.
// The Size word is ByteSize / 128 - 1: 2048 gives 15, 32768 gives 255, and #x100 (256) gives 1.
// The word 7 checksum depends only on words 0-6.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiiHeaderWord,
    testing::Values(
        word_case{"PDI control from ConfigData", CONFIG, 0x00, 0x0C05},
        word_case{"sync impulse length from ConfigData", CONFIG, 0x02, 0x03E8},
        word_case{"alias: ConfigData too short, zero", CONFIG, 0x04, 0x0000},
        word_case{"checksum over words 0-6", CONFIG, 0x07, 0x0081},
        word_case{"alias from ConfigData", CONFIG_ALIAS, 0x04, 0x1234},
        word_case{"word 6 from ConfigData", CONFIG_ALIAS, 0x06, 0xDDCC},
        word_case{"checksum replaces ConfigData's word 7", CONFIG_ALIAS, 0x07, 0x001F},
        word_case{"no ConfigData: checksum of zeros", EEPROM_2K, 0x07, 0x0030},
        word_case{"vendor ID low", EEPROM_2K, 0x08, 0x0A51},
        word_case{"vendor ID high", EEPROM_2K, 0x09, 0x0000},
        word_case{"product code low", EEPROM_2K, 0x0A, 0x0001},
        word_case{"product code high", EEPROM_2K, 0x0B, 0x0D44},
        word_case{"revision low", EEPROM_2K, 0x0C, 0x0000},
        word_case{"revision high", EEPROM_2K, 0x0D, 0x0001},
        word_case{"serial number", EEPROM_2K, 0x0E, 0x0000},
        word_case{"bootstrap receive offset",
                  "<Eeprom><ByteSize>2048</ByteSize><BootStrap>0010F400F410F400</BootStrap>"
                  "</Eeprom>",
                  0x14, 0x1000},
        word_case{"bootstrap send size",
                  "<Eeprom><ByteSize>2048</ByteSize><BootStrap>0010F400F410F400</BootStrap>"
                  "</Eeprom>",
                  0x17, 0x00F4},
        word_case{"receive mailbox offset from MBoxOut", MAILBOX_SMS + EEPROM_2K, 0x18, 0x1800},
        word_case{"receive mailbox size from MBoxOut", MAILBOX_SMS + EEPROM_2K, 0x19, 256},
        word_case{"send mailbox offset from MBoxIn", MAILBOX_SMS + EEPROM_2K, 0x1A, 0x1C00},
        word_case{"send mailbox size from MBoxIn", MAILBOX_SMS + EEPROM_2K, 0x1B, 192},
        word_case{"no mailbox sync manager", EEPROM_2K, 0x18, 0x0000},
        word_case{"CoE and FoE", "<Mailbox><CoE/><FoE/></Mailbox>" + std::string(EEPROM_2K), 0x1C,
                  0x000C},
        word_case{"AoE, EoE, SoE, VoE",
                  "<Mailbox><AoE/><EoE/><SoE/><VoE/></Mailbox>" + std::string(EEPROM_2K), 0x1C,
                  0x0033},
        word_case{"no mailbox", EEPROM_2K, 0x1C, 0x0000},
        word_case{"Size of 2 KiB", EEPROM_2K, 0x3E, 15},
        word_case{"Size of 32 KiB", "<Eeprom><ByteSize>32768</ByteSize></Eeprom>", 0x3E, 255},
        word_case{"Size of 128 bytes", "<Eeprom><ByteSize>#x100</ByteSize></Eeprom>", 0x3E, 1},
        word_case{"version", EEPROM_2K, 0x3F, 1},
        word_case{"reserved word", CONFIG_ALIAS + MAILBOX_SMS, 0x3D, 0x0000},
        word_case{"categories start at word 0x40 with strings", EEPROM_2K, 0x40, 10}));

// ---- Categories.

struct category_case {
    const char* what;
    std::string body;
    uint16_t type;
    std::vector<uint8_t> expected;  // the category's data, padding included
};

void PrintTo(const category_case& c, std::ostream* out) {
    *out << c.what;
}

// Each case names a category type and its exact data bytes. A sync manager entry takes 8 bytes:
// start address, DefaultSize (0 when absent), control byte, a zero byte, Enable (0 when absent),
// and type 1-4 for MBoxOut, MBoxIn, Outputs and Inputs. The DC data is 24 bytes: Sync0 cycle time,
// both shift times, Sync1 factor, AssignActivate, Sync0 factor, name and description string
// indices, and four zero bytes. No field holds CycleTimeSync1's own value.
class SiiCategory : public testing::TestWithParam<category_case> {};

TEST_P(SiiCategory, HoldsWhatTheEsiSays) {
    const category_case& c = GetParam();
    // EEPROM_2K is appended to every case, so each body holds only the elements under test.
    const auto image = built_image(c.body + EEPROM_2K);
    EXPECT_EQ(category(image, c.type), c.expected) << c.what;
}

// The head's Type text and Name are both "QDIO-44": one string, index 1.
const std::string PDO =
    "<TxPdo Fixed=\"true\" Mandatory=\"1\" Sm=\"3\"><Index>#x1A00</Index><Name>Inputs</Name>"
    "<Entry><Index>#x6000</Index><SubIndex>1</SubIndex><BitLen>1</BitLen><Name>Input</Name>"
    "<DataType>BOOL</DataType></Entry>"
    "<Entry><Index>#x6000</Index><SubIndex>2</SubIndex><BitLen>1</BitLen><Name>Input</Name>"
    "<DataType>BOOL</DataType></Entry>"
    "<Entry><Index>0</Index><BitLen>6</BitLen></Entry>"
    "<Entry><Index>#x6010</Index><SubIndex>#x11</SubIndex><BitLen>32</BitLen>"
    "<Name>Counter</Name><DataType>UDINT</DataType></Entry></TxPdo>";

// An absent Sm appears as 0xFF, and Opt is string 2 after the head. The general strings are
// numbered in order of use: group DigIO 1, image DIO 2, then the shared Type/Name 3 for both order
// and name. CoE details 0x37 combine 0x01 for CoE itself with SdoInfo 0x02, PdoAssign 0x04,
// PdoUpload 0x10 and CompleteAccess 0x20; PdoConfig 0 adds nothing. E-bus current -300 is 0xFED4,
// stored as D4 FE, and bytes 14-15 repeat the group index. Three FMMUs take a zero byte to reach a
// whole word.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiiCategory,
    testing::Values(
        category_case{"strings: each once, in order of use",
                      PDO,
                      10,
                      {4,   7, 'Q', 'D', 'I', 'O', '-', '4', '4', 6,   'I', 'n', 'p', 'u', 't',
                       's', 5, 'I', 'n', 'p', 'u', 't', 7,   'C', 'o', 'u', 'n', 't', 'e', 'r'}},
        category_case{"TxPDO with entries, a gap and shared names",
                      PDO,
                      50,
                      {0x00, 0x1A, 4,    3, 0,    2,  0x11, 0x00,  // index, entries, SM, sync, name
                       0x00, 0x60, 1,    3, 0x01, 1,  0,    0,     // Input, BOOL, 1 bit
                       0x00, 0x60, 2,    3, 0x01, 1,  0,    0,     // the same name: the same index
                       0x00, 0x00, 0,    0, 0x00, 6,  0,    0,     // the gap
                       0x10, 0x60, 0x11, 4, 0x07, 32, 0,    0}},
        category_case{"RxPDO without Sm, flags or entries",
                      "<RxPdo><Index>#x1601</Index><Name>Opt</Name></RxPdo>",
                      51,
                      {0x01, 0x16, 0, 0xFF, 0, 2, 0, 0}},
        category_case{"general: names, CoE details, E-bus current",
                      "<GroupType>DigIO</GroupType><Image16x14>DIO</Image16x14>"
                      "<Mailbox><CoE SdoInfo=\"true\" PdoAssign=\"1\" PdoConfig=\"0\" "
                      "PdoUpload=\"true\" CompleteAccess=\"true\"/><FoE/><EoE/></Mailbox>"
                      "<Electrical><EBusCurrent>-300</EBusCurrent></Electrical>",
                      30,
                      {1, 2, 3, 3, 0, 0x37, 1, 1, 0, 0, 0, 0, 0xD4, 0xFE, 1, 0,
                       0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0,    0,    0, 0}},
        category_case{"general without mailbox or group", "", 30, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        category_case{"FMMUs, odd count padded with unused",
                      "<Fmmu>Outputs</Fmmu><Fmmu>Inputs</Fmmu><Fmmu>MBoxState</Fmmu>",
                      40,
                      {1, 2, 3, 0}},
        category_case{
            "sync managers",
            MAILBOX_SMS +
                "<Sm StartAddress=\"#x1180\" ControlByte=\"#x20\" Enable=\"1\">Inputs</Sm>",
            41,
            {0x00, 0x18, 0x00, 0x01, 0x26, 0, 0, 1,  // MBoxOut, Enable absent: 0
             0x00, 0x1C, 0xC0, 0x00, 0x22, 0, 0, 2,  //
             0x00, 0x11, 0x00, 0x00, 0x24, 0, 0, 3,  //
             0x80, 0x11, 0x00, 0x00, 0x20, 0, 1, 4}},
        category_case{"distributed clocks",
                      "<Dc><OpMode><Name>DcSync</Name><Desc>DC</Desc>"
                      "<AssignActivate>#x0300</AssignActivate>"
                      "<CycleTimeSync0 Factor=\"1\">1000000</CycleTimeSync0>"
                      "<ShiftTimeSync0>-2</ShiftTimeSync0>"
                      "<CycleTimeSync1 Factor=\"-3\">0</CycleTimeSync1>"
                      "<ShiftTimeSync1>#x10</ShiftTimeSync1></OpMode></Dc>",
                      60,
                      {0x40, 0x42, 0x0F, 0x00,  // cycle time 0: 1 ms
                       0xFE, 0xFF, 0xFF, 0xFF,  // shift time 0: -2
                       0x10, 0x00, 0x00, 0x00,  // shift time 1
                       0xFD, 0xFF,              // sync 1 cycle factor: -3
                       0x00, 0x03,              // assign-activate
                       0x01, 0x00,              // sync 0 cycle factor
                       2,    3,    0,    0,    0, 0}}));

// ---- General category fields that masters read: ports, flags, channel counts.

struct general_case {
    const char* what;
    std::string device_attributes;  // inside the Device start tag
    std::string body;
    size_t offset;  // byte of the general category
    uint16_t expected;
    bool word = false;  // a 16-bit field (little-endian) rather than a byte
};

void PrintTo(const general_case& c, std::ostream* out) {
    *out << c.what;
}

class SiiGeneralField : public testing::TestWithParam<general_case> {};

TEST_P(SiiGeneralField, ComesFromTheEsi) {
    const general_case& c = GetParam();
    const sii_build_result result = build(
        esi_document({ESI_DEVICE_HEAD + c.body + EEPROM_2K}, "#x00000A51", c.device_attributes));
    ASSERT_EQ(result.fault, sii_build_fault::none) << esi_error_text(result.error);
    const auto general = category(result.image.bytes, 30);
    // The assertion that the general category is 32 bytes keeps every read at the offsets below 32
    // in bounds.
    ASSERT_EQ(general.size(), 32u);
    const uint16_t value =
        c.word ? static_cast<uint16_t>(general[c.offset] | general[c.offset + 1] << 8)
               : general[c.offset];
    EXPECT_EQ(value, c.expected) << c.what;
}

// A mailbox with SoE but no ChannelCount of its own, for the cases where the SoE channel count
// must come from a Profile.
const std::string SOE_DRIVE = "<Mailbox><SoE/></Mailbox>";

// Physical ports take one nibble each, port 0 lowest: Y is 1, K is 3, H is 4 and a space is 0, so
// 'Y KH' gives 0x4301. Flags byte 11 sums 0x04 for DataLinkLayer, 0x08 for IdentificationReg134
// and 0x10 for IdentificationAdo, giving 0x1C with all three; true and 1 both count as set. Byte 9
// takes ChannelCount from whichever Profile is 402. Byte 8 takes SoE's ChannelCount, or that of a
// non-402 Profile when the mailbox has SoE.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiiGeneralField,
    testing::Values(
        general_case{"Physics YY: two MII ports", " Physics=\"YY\"", "", 16, 0x0011, true},
        general_case{"Physics KK", " Physics=\"KK\"", "", 16, 0x0033, true},
        general_case{"Physics: each port its nibble", " Physics=\"Y KH\"", "", 16, 0x4301, true},
        general_case{"Physics H", " Physics=\"H\"", "", 16, 0x0004, true},
        general_case{"no Physics", "", "", 16, 0x0000, true},
        general_case{"empty Physics", " Physics=\"\"", "", 16, 0x0000, true},
        general_case{"mailbox data link layer", "",
                     "<Mailbox DataLinkLayer=\"true\"><CoE/></Mailbox>", 11, 0x04},
        general_case{"mailbox data link layer as 1", "", "<Mailbox DataLinkLayer=\"1\"/>", 11,
                     0x04},
        general_case{"mailbox data link layer false", "", "<Mailbox DataLinkLayer=\"false\"/>", 11,
                     0x00},
        general_case{"identification in register 0x134", "",
                     "<Info><IdentificationReg134>true</IdentificationReg134></Info>", 11, 0x08},
        general_case{"identification by address: flag", "",
                     "<Info><IdentificationAdo>#x0012</IdentificationAdo></Info>", 11, 0x10},
        general_case{"identification by address: the address", "",
                     "<Info><IdentificationAdo>#x0012</IdentificationAdo></Info>", 18, 0x0012,
                     true},
        general_case{"every flag", "",
                     "<Mailbox DataLinkLayer=\"true\"/><Info><IdentificationReg134>1"
                     "</IdentificationReg134><IdentificationAdo>4660</IdentificationAdo></Info>",
                     11, 0x1C},
        general_case{"no flags", "", "<Mailbox><CoE/></Mailbox>", 11, 0x00},
        general_case{"DS402 channels", "",
                     "<Profile><ProfileNo>402</ProfileNo><ChannelCount>2</ChannelCount>"
                     "</Profile>",
                     9, 2},
        general_case{"DS402 channels: none for profile 5001", "",
                     "<Profile><ProfileNo>5001</ProfileNo><ChannelCount>2</ChannelCount>"
                     "</Profile>",
                     9, 0},
        general_case{"DS402 channels of the second profile", "",
                     "<Profile><ProfileNo>5001</ProfileNo></Profile><Profile><ProfileNo>402"
                     "</ProfileNo><ChannelCount>#x3</ChannelCount></Profile>",
                     9, 3},
        general_case{"SoE channels from the SoE element", "",
                     "<Mailbox><SoE ChannelCount=\"2\"/></Mailbox>", 8, 2},
        general_case{"SoE channels from the profile of an SoE drive", "",
                     SOE_DRIVE + "<Profile><ProfileNo>1000</ProfileNo><ChannelCount>2"
                                 "</ChannelCount></Profile>",
                     8, 2},
        general_case{"SoE drive with profile 402: DS402, not SoE channels", "",
                     SOE_DRIVE + "<Profile><ProfileNo>402</ProfileNo><ChannelCount>2"
                                 "</ChannelCount></Profile>",
                     8, 0},
        general_case{"no SoE mailbox: no SoE channels", "",
                     "<Profile><ProfileNo>1000</ProfileNo><ChannelCount>2</ChannelCount>"
                     "</Profile>",
                     8, 0}));

// ---- Eeprom/Data: the maker's whole content.

TEST(SiiBuilder, DataAloneIsTheImage) {
    // Data alone, without ByteSize, makes an image of exactly its bytes; the space and newline
    // between hex pairs are skipped.
    const sii_build_result result =
        build(esi_device_document("<Eeprom><Data>0102 0304\n0506</Data></Eeprom>"));
    ASSERT_EQ(result.fault, sii_build_fault::none) << esi_error_text(result.error);
    EXPECT_EQ(result.image.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// Three bytes are not a whole word, so the fourth byte is the erased value 0xFF.
TEST(SiiBuilder, DataOfAnOddCountEndsInTheErasedState) {
    const sii_build_result result =
        build(esi_device_document("<Eeprom><Data>010203</Data></Eeprom>"));
    ASSERT_EQ(result.fault, sii_build_fault::none) << esi_error_text(result.error);
    EXPECT_EQ(result.image.bytes, (std::vector<uint8_t>{1, 2, 3, 0xFF}));
}

TEST(SiiBuilder, DataWithByteSizeIsFilledWithFFAndWinsOverConfigData) {
    // 130 bytes of 0xA5, written as 260 hex digits, reach past the 128-byte header.
    std::string data;
    for (int b = 0; b < 130; ++b)
        data += "A5";
    // ConfigData 0102 and a vendor category are also given. The loop below shows neither reaches
    // the image: byte 0 stays 0xA5, and every byte from 130 on is 0xFF.
    const sii_build_result result = build(esi_device_document(
        "<Eeprom><ByteSize>256</ByteSize><ConfigData>0102</ConfigData><Data>" + data +
        "</Data><Category><CatNo>1</CatNo><Data>00</Data></Category></Eeprom>"));
    ASSERT_EQ(result.fault, sii_build_fault::none) << esi_error_text(result.error);
    ASSERT_EQ(result.image.bytes.size(), 256u);
    for (size_t b = 0; b < 256; ++b)
        ASSERT_EQ(result.image.bytes[b], b < 130 ? 0xA5 : 0xFF) << "byte " << b;
}

TEST(SiiBuilder, DataLongerThanByteSizeIsTooLarge) {
    std::string data;
    for (int b = 0; b < 130; ++b)
        data += "00";
    // 130 data bytes against a ByteSize of 128. The fault names ByteSize, the message quotes the
    // size needed, and no partial image is returned.
    const sii_build_result result = build(
        esi_device_document("<Eeprom><ByteSize>128</ByteSize><Data>" + data + "</Data></Eeprom>"));
    EXPECT_EQ(result.fault, sii_build_fault::too_large);
    EXPECT_EQ(result.error.path, "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ByteSize");
    EXPECT_NE(result.error.message.find("130 bytes"), std::string::npos) << result.error.message;
    EXPECT_TRUE(result.image.bytes.empty());
}

// ---- Eeprom/Category: vendor categories, in order, before the end marker.

TEST(SiiBuilder, AppendsVendorCategoriesInOrderBeforeTheEnd) {
    // Vendor categories follow the ones the builder makes (strings, general, one FMMU), in
    // document order rather than sorted by type. #x8001's three bytes are padded with a zero to
    // two words, and #x0800 without Data becomes an empty category.
    const sii_build_result result =
        build(esi_device_document("<Fmmu>Inputs</Fmmu><Eeprom><ByteSize>2048</ByteSize>"
                                  "<Category><CatNo>#x8001</CatNo><Data>AABBCC</Data></Category>"
                                  "<Category><CatNo>20</CatNo><Data>0102</Data></Category>"
                                  "<Category><CatNo>#x0800</CatNo></Category></Eeprom>"));
    ASSERT_EQ(result.fault, sii_build_fault::none) << esi_error_text(result.error);
    EXPECT_EQ(category_types(result.image.bytes),
              (std::vector<uint16_t>{10, 30, 40, 0x8001, 20, 0x0800, 0xFFFF}));
    EXPECT_EQ(category(result.image.bytes, 0x8001), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0}));
    EXPECT_EQ(category(result.image.bytes, 20), (std::vector<uint8_t>{1, 2}));
}

// Type 30 is the general category the builder writes itself, so a vendor copy is refused at CatNo
// and no image is returned.
TEST(SiiBuilder, RefusesAVendorCategoryOfATypeItMakesItself) {
    const sii_build_result result = build(esi_device_document(
        "<Eeprom><ByteSize>2048</ByteSize><Category><CatNo>30</CatNo><Data>00</Data></Category>"
        "</Eeprom>"));
    EXPECT_EQ(result.fault, sii_build_fault::unconvertible);
    EXPECT_EQ(result.error.path, "EtherCATInfo/Descriptions/Devices/Device/Eeprom/Category/CatNo");
    EXPECT_TRUE(result.image.bytes.empty());
}

TEST(SiiBuilder, VendorCategoriesCountAgainstByteSize) {
    std::string data;
    for (int b = 0; b < 100; ++b)
        data += "00";
    // 128 header + 14 strings (one 7-character string, padded) + 36 general + 104 for this
    // category + 2 end marker = 284 bytes, over the 256 of ByteSize.
    const sii_build_result result = build(
        esi_device_document("<Eeprom><ByteSize>256</ByteSize><Category><CatNo>1</CatNo><Data>" +
                            data + "</Data></Category></Eeprom>"));
    EXPECT_EQ(result.fault, sii_build_fault::too_large) << esi_error_text(result.error);
}

TEST(SiiBuilder, ListsCategoriesInOrderEndsThemAndFillsWithFF) {
    // One of each optional category, so all seven generated types can be checked in their order:
    // FMMU 40, SM 41, TxPDO 50, RxPDO 51, DC 60.
    const auto image = built_image(
        "<Fmmu>Inputs</Fmmu>"
        "<Sm StartAddress=\"#x1180\" ControlByte=\"#x20\">Inputs</Sm>" +
        PDO + "<RxPdo><Index>#x1600</Index></RxPdo>" +
        "<Dc><OpMode><Name>S</Name><AssignActivate>1</AssignActivate>"
        "</OpMode></Dc>" +
        EEPROM_2K);
    ASSERT_EQ(image.size(), 2048u);
    const auto types = category_types(image);
    EXPECT_EQ(types, (std::vector<uint16_t>{10, 30, 40, 41, 50, 51, 60, 0xFFFF}));
    // Everything after the end marker is the erased state.
    size_t address = 0x40;
    for (const uint16_t type : types) {
        if (type == 0xFFFF)
            break;
        address += 2 + word(image, address + 1);
    }
    for (size_t byte = 2 * address + 2; byte < image.size(); ++byte)
        ASSERT_EQ(image[byte], 0xFF) << "byte " << byte;
}

TEST(SiiBuilder, OmitsCategoriesTheDeviceHasNot) {
    // Strings and general are the only categories a bare device gets.
    EXPECT_EQ(category_types(built_image(EEPROM_2K)), (std::vector<uint16_t>{10, 30, 0xFFFF}));
}

// An image that fills ByteSize to the last byte is made; one byte-pair more is refused.
TEST(SiiBuilder, FitsExactlyOrIsRefusedAsTooLarge) {
    // 128 header + strings (4 + 1 + 1+7 + 1+L) + general (4 + 32) + end marker (2) = 180 + L.
    const auto device = [](size_t name_bytes) {
        // Type text and Name differ here, so the strings category holds two strings, and only
        // Name's length L varies.
        return esi_document({"<Type ProductCode=\"1\" RevisionNo=\"1\">QDIO-44</Type><Name>" +
                             std::string(name_bytes, 'n') +
                             "</Name><Eeprom><ByteSize>256</ByteSize></Eeprom>"});
    };
    // L = 76 gives 180 + 76 = 256, filling ByteSize exactly, with the end marker in word 127
    // (bytes 254-255).
    const sii_build_result fits = build(device(76));
    ASSERT_EQ(fits.fault, sii_build_fault::none) << esi_error_text(fits.error);
    ASSERT_EQ(fits.image.bytes.size(), 256u);
    EXPECT_EQ(word(fits.image.bytes, 127), 0xFFFF);  // the end marker in the last word

    // L = 77 makes the strings data odd, 87 bytes, which are padded to 88. The image then needs
    // 258 bytes, and the message quotes that size.
    const sii_build_result too_large = build(device(77));
    EXPECT_EQ(too_large.fault, sii_build_fault::too_large);
    EXPECT_TRUE(too_large.image.bytes.empty());
    EXPECT_EQ(too_large.error.path, "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ByteSize");
    EXPECT_NE(too_large.error.message.find("258 bytes"), std::string::npos)
        << too_large.error.message;
}

// A PDO whose entries all have their own names: with the head's one string, `names` strings.
std::string many_names_device(size_t names) {
    // The TxPdo has no Name, so only the entries' names, e1 to e(names-1), add to the head's one
    // string.
    std::string pdo = "<TxPdo><Index>#x1A00</Index>";
    for (size_t i = 1; i < names; ++i)
        pdo += "<Entry><Index>#x6000</Index><SubIndex>1</SubIndex><BitLen>1</BitLen><Name>e" +
               std::to_string(i) + "</Name><DataType>BOOL</DataType></Entry>";
    // ByteSize 32768 leaves room, so only the string count can cause a refusal.
    return esi_device_document(pdo + "</TxPdo><Eeprom><ByteSize>32768</ByteSize></Eeprom>");
}

// String indices are single bytes, so 255 strings fit. The last entry, e254, is string 255 at byte
// 3 of the last 8-byte entry after the 8-byte PDO header. A 256th string is refused for the whole
// device.
TEST(SiiBuilder, Takes255StringsAndRefusesThe256th) {
    const sii_build_result full = build(many_names_device(255));
    ASSERT_EQ(full.fault, sii_build_fault::none) << esi_error_text(full.error);
    const auto strings = category(full.image.bytes, 10);
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings[0], 255);
    const auto pdo = category(full.image.bytes, 50);
    ASSERT_EQ(pdo.size(), 8u + 254 * 8);
    EXPECT_EQ(pdo[8 + 253 * 8 + 3], 255);  // the last entry's name index

    const sii_build_result over = build(many_names_device(256));
    EXPECT_EQ(over.fault, sii_build_fault::unconvertible);
    EXPECT_EQ(over.error.path, "EtherCATInfo/Descriptions/Devices/Device");
    EXPECT_NE(over.error.message.find("256 distinct strings"), std::string::npos);
}

struct refusal_case {
    const char* what;
    std::string body;
    const char* path;
    const char* message_part;
};

void PrintTo(const refusal_case& c, std::ostream* out) {
    *out << c.what;
}

class SiiBuilderRefuses : public testing::TestWithParam<refusal_case> {};

TEST_P(SiiBuilderRefuses, WhatAnSiiImageCannotHold) {
    const refusal_case& c = GetParam();
    const sii_build_result result = build(esi_device_document(c.body));
    // Every refusal here is unconvertible and leaves no image, whichever element is at fault.
    EXPECT_EQ(result.fault, sii_build_fault::unconvertible) << c.what;
    EXPECT_TRUE(result.image.bytes.empty());
    EXPECT_EQ(result.error.path, c.path) << c.what;
    EXPECT_NE(result.error.message.find(c.message_part), std::string::npos)
        << c.what << ": " << result.error.message;
}

// Unnamed 1-bit entries with index 0, so the entry count grows without adding strings.
std::string pdo_with_entries(size_t count) {
    std::string pdo = "<RxPdo><Index>#x1600</Index>";
    for (size_t i = 0; i < count; ++i)
        pdo += "<Entry><Index>0</Index><BitLen>1</BitLen></Entry>";
    return pdo + "</RxPdo>";
}

// ByteSize must be a multiple of 128, up to 32768: 2000 fails the first rule and 65536 the second.
// The entry count is held in a byte, so 256 entries are refused, while the test below takes 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiiBuilderRefuses,
    testing::Values(
        refusal_case{"no Eeprom", "", "EtherCATInfo/Descriptions/Devices/Device",
                     "no Eeprom element"},
        refusal_case{"ByteSize not a whole Size unit", "<Eeprom><ByteSize>2000</ByteSize></Eeprom>",
                     "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ByteSize",
                     "not a multiple of 128"},
        refusal_case{"ByteSize above 32 KiB", "<Eeprom><ByteSize>65536</ByteSize></Eeprom>",
                     "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ByteSize", "up to 32768"},
        refusal_case{"256 PDO entries",
                     pdo_with_entries(256) + "<Eeprom><ByteSize>32768</ByteSize></Eeprom>",
                     "EtherCATInfo/Descriptions/Devices/Device", "256 entries"}));

TEST(SiiBuilder, Takes255PdoEntries) {
    const sii_build_result result = build(
        esi_device_document(pdo_with_entries(255) + "<Eeprom><ByteSize>32768</ByteSize></Eeprom>"));
    ASSERT_EQ(result.fault, sii_build_fault::none) << esi_error_text(result.error);
    const auto pdo = category(result.image.bytes, 51);
    ASSERT_EQ(pdo.size(), 8u + 255 * 8);
    // 255 entries of 8 bytes follow the 8-byte PDO header, and byte 2 of that header holds the
    // count.
    EXPECT_EQ(pdo[2], 255);
}

}  // namespace
