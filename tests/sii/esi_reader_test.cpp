// The ESI reader: the device model it fills, and the element path it names on bad input.
#include "esi_reader.h"

#include <gtest/gtest.h>

#include "esi_fixture.h"

namespace {

// Adjacent string literals join at compile time, so QUORVEL_EXAMPLES_DIR must itself be a string
// literal.
const char* const EXAMPLE_ESI = QUORVEL_EXAMPLES_DIR "/quorvel_qdio44.xml";

// A failed read, or a device count other than one, gives a default device. The EXPECT has already
// failed the test, and the caller's field checks then show what differed.
esi_device only_device(const std::string& xml) {
    const esi_read_result read = esi_read_text(xml);
    EXPECT_TRUE(read.file) << esi_error_text(read.error);
    if (!read.file || read.file->devices.size() != 1)
        return {};
    return read.file->devices[0];
}

TEST(EsiReader, ReadsTheExampleDevice) {
    // Reads from disk, whereas the other tests pass text to esi_read_text.
    const esi_read_result read = esi_read_file(EXAMPLE_ESI);
    ASSERT_TRUE(read.file) << esi_error_text(read.error);
    // The file's vendor comes from Vendor/Id and is kept once per file.
    EXPECT_EQ(read.file->vendor_id, 0x00000A51u);
    ASSERT_EQ(read.file->devices.size(), 1u);
    const esi_device& device = read.file->devices[0];
    EXPECT_EQ(device.product_code, 0x0D440001u);
    EXPECT_EQ(device.revision, 0x00010000u);
    EXPECT_EQ(device.type, "QDIO-44");
    EXPECT_EQ(device.name, "QDIO-44 4 Ch. Dig. In/Out 24V");  // LcId 1033, not the first Name
    EXPECT_EQ(device.group_type, "DigIO");
    // FMMUs are kept in document order, each reduced to its kind.
    EXPECT_EQ(device.fmmus,
              (std::vector<esi_fmmu_kind>{esi_fmmu_kind::outputs, esi_fmmu_kind::inputs,
                                          esi_fmmu_kind::mailbox_state}));
    // Sync managers keep their document order: 0 is the mailbox-out one at 0x1000, and 3 is the
    // inputs one.
    ASSERT_EQ(device.sync_managers.size(), 4u);
    EXPECT_EQ(device.sync_managers[0].kind, esi_sm_kind::mailbox_out);
    EXPECT_EQ(device.sync_managers[0].start_address, 0x1000);
    EXPECT_EQ(device.sync_managers[0].default_size, 128);
    EXPECT_EQ(device.sync_managers[0].control_byte, 0x26);
    EXPECT_EQ(device.sync_managers[0].enable, 1);
    EXPECT_EQ(device.sync_managers[3].kind, esi_sm_kind::inputs);
    EXPECT_EQ(device.sync_managers[3].default_size, 0);

    ASSERT_EQ(device.rx_pdos.size(), 1u);
    const esi_pdo& rx = device.rx_pdos[0];
    EXPECT_EQ(rx.index, 0x1600);
    EXPECT_EQ(rx.name, "DO Outputs");
    // The PDO's Sm attribute is optional; here the PDO is assigned to sync manager 2.
    EXPECT_EQ(rx.sync_manager, std::optional<uint8_t>(2));
    EXPECT_TRUE(rx.fixed);
    EXPECT_TRUE(rx.mandatory);
    // Five entries, the last of them a padding gap.
    ASSERT_EQ(rx.entries.size(), 5u);
    EXPECT_EQ(rx.entries[1].index, 0x7000);
    EXPECT_EQ(rx.entries[1].subindex, 2);
    EXPECT_EQ(rx.entries[1].bit_length, 1);
    // Data types are stored as numeric codes rather than as names.
    EXPECT_EQ(rx.entries[1].data_type, 0x01);
    EXPECT_EQ(rx.entries[1].name, "Output");
    EXPECT_EQ(rx.entries[4].index, 0);  // the gap: no name, no type
    EXPECT_EQ(rx.entries[4].bit_length, 4);
    EXPECT_EQ(rx.entries[4].name, "");

    ASSERT_EQ(device.tx_pdos.size(), 1u);
    EXPECT_EQ(device.tx_pdos[0].index, 0x1A00);
    ASSERT_EQ(device.tx_pdos[0].entries.size(), 6u);
    EXPECT_EQ(device.tx_pdos[0].entries[5].data_type, 0x05);  // USINT
    EXPECT_EQ(device.tx_pdos[0].entries[5].bit_length, 8);

    // The mailbox is optional; when present it holds one flag per protocol feature.
    ASSERT_TRUE(device.mailbox);
    EXPECT_TRUE(device.mailbox->coe);
    EXPECT_TRUE(device.mailbox->coe_sdo_info);
    EXPECT_FALSE(device.mailbox->coe_pdo_assign);
    EXPECT_FALSE(device.mailbox->foe);
    // A device without a Dc element gets an empty mode list, not an error.
    EXPECT_TRUE(device.dc_modes.empty());
    ASSERT_TRUE(device.eeprom);
    EXPECT_EQ(device.eeprom->byte_size, 2048u);
    EXPECT_EQ(device.eeprom->config_data,
              (std::vector<uint8_t>{0x05, 0x0C, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00}));
}

struct name_case {
    const char* names;  // the `Name` elements of the device
    const char* expected;
};

void PrintTo(const name_case& c, std::ostream* out) {
    *out << c.names;
}

class EsiDeviceName : public testing::TestWithParam<name_case> {};

// Each case's Name elements follow a minimal Type; only the chosen name is checked.
TEST_P(EsiDeviceName, PrefersLcId1033ElseTheFirst) {
    const std::string body =
        std::string("<Type ProductCode=\"1\" RevisionNo=\"2\">T</Type>") + GetParam().names;
    // only_device fails the test unless exactly one device is read.
    EXPECT_EQ(only_device(esi_document({body})).name, GetParam().expected);
}

// LcId may be written in #x form, so #x409 counts as 1033 and wins over a later plain Name.
// Without any 1033, the first Name wins. CDATA and entity escapes come out as plain text.
INSTANTIATE_TEST_SUITE_P(
    Cases, EsiDeviceName,
    testing::Values(name_case{"<Name>only</Name>", "only"},
                    name_case{"<Name LcId=\"1031\">de</Name><Name LcId=\"1033\">en</Name>", "en"},
                    name_case{"<Name LcId=\"#x409\">en</Name><Name>plain</Name>", "en"},
                    name_case{"<Name LcId=\"1031\">de</Name><Name LcId=\"1036\">fr</Name>", "de"},
                    name_case{"<Name><![CDATA[A & B]]></Name>", "A & B"},
                    name_case{"<Name>&lt;x&gt;</Name>", "<x>"}));

TEST(EsiReader, ReadsDistributedClockModesAndSignedFields) {
    const esi_device device = only_device(esi_device_document(
        "<Electrical><EBusCurrent>-2000</EBusCurrent></Electrical>"
        "<Dc><OpMode><Name>DcSync</Name><Desc>DC-Synchron</Desc>"
        "<AssignActivate>#x300</AssignActivate>"
        "<CycleTimeSync0 Factor=\"1\">1000000</CycleTimeSync0>"
        "<ShiftTimeSync0>-500</ShiftTimeSync0>"
        "<CycleTimeSync1 Factor=\"-2\">0</CycleTimeSync1><ShiftTimeSync1>250</ShiftTimeSync1>"
        "</OpMode><OpMode><Name>FreeRun</Name><AssignActivate>0</AssignActivate></OpMode></Dc>"));
    // EBusCurrent is signed and keeps its negative value.
    EXPECT_EQ(device.ebus_current_ma, -2000);
    ASSERT_EQ(device.dc_modes.size(), 2u);
    const esi_dc_mode& sync = device.dc_modes[0];
    EXPECT_EQ(sync.name, "DcSync");
    EXPECT_EQ(sync.description, "DC-Synchron");
    EXPECT_EQ(sync.assign_activate, 0x300);
    EXPECT_EQ(sync.cycle_time0, 1000000u);
    EXPECT_EQ(sync.cycle_factor0, 1);
    // ShiftTimeSync0 is read as signed -500 but stored unsigned, so it holds the 32-bit two's
    // complement, 4294966796.
    EXPECT_EQ(sync.shift_time0, static_cast<uint32_t>(-500));
    // Factor attributes stay signed, so -2 survives as it is.
    EXPECT_EQ(sync.cycle_factor1, -2);
    EXPECT_EQ(sync.shift_time1, 250u);
    EXPECT_EQ(device.dc_modes[1].name, "FreeRun");
    // FreeRun gives no cycle time, which reads as 0.
    EXPECT_EQ(device.dc_modes[1].cycle_time0, 0u);
}

TEST(EsiReader, ListsEveryDeviceWithItsPath) {
    const esi_read_result read = esi_read_text(
        esi_document({"<Type ProductCode=\"1\" RevisionNo=\"1\">A</Type><Name>A</Name>",
                      "<Type ProductCode=\"2\" RevisionNo=\"3\">B</Type><Name>B</Name>"}));
    ASSERT_TRUE(read.file) << esi_error_text(read.error);
    ASSERT_EQ(read.file->devices.size(), 2u);
    EXPECT_EQ(read.file->devices[1].product_code, 2u);
    EXPECT_EQ(read.file->devices[1].revision, 3u);
    // When siblings share a name, the path numbers them from 1. A lone Device is named without
    // brackets, as the refusal cases below show.
    EXPECT_EQ(read.file->devices[1].path, "EtherCATInfo/Descriptions/Devices/Device[2]");
}

// Bad input: the message names the element (or attribute) at fault.
struct bad_case {
    const char* what;
    std::string xml;
    // The expected error path: empty when the text is not XML at all, an element path otherwise,
    // ending in @ and the attribute name when an attribute is at fault.
    const char* path;
    // Only this part of the message is checked, so the wording around it may change.
    const char* message_part;
};

void PrintTo(const bad_case& c, std::ostream* out) {
    *out << c.what;
}

class EsiReaderRefuses : public testing::TestWithParam<bad_case> {};

TEST_P(EsiReaderRefuses, NamingTheElement) {
    const bad_case& c = GetParam();
    const esi_read_result read = esi_read_text(c.xml);
    ASSERT_FALSE(read.file) << c.what;
    EXPECT_EQ(read.error.path, c.path) << c.what;
    // Uses find, not equality, so the case pins down only the part that matters.
    EXPECT_NE(read.error.message.find(c.message_part), std::string::npos)
        << c.what << ": " << read.error.message;
}

// One byte over the 255-byte limit that names and group types are checked against.
const std::string LONG_NAME(256, 'n');

// Each case breaks one thing in otherwise valid input. Ranges follow the field's size: 32 bits for
// revisions, 16 for start addresses and identification addresses, 8 for control bytes, bit lengths
// and channel counts, and signed 16 for EBusCurrent. CatNo stops at 65534, ByteSize 0 is refused,
// and BootStrap needs exactly 8 bytes. Physics is checked per character, with ports counted from
// 0, at most four, and lower case refused. In "sm without start" both Sm elements are bad, but
// only the first is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, EsiReaderRefuses,
    testing::Values(
        bad_case{"not XML", "this is not <xml", "", "not XML"},
        bad_case{"empty", "", "", "not XML"},
        bad_case{"unclosed", "<EtherCATInfo><Vendor>", "", "not XML"},
        bad_case{"other root", "<html><body/></html>", "html", "not an ESI file"},
        bad_case{"no vendor", "<EtherCATInfo><Descriptions/></EtherCATInfo>", "EtherCATInfo",
                 "no Vendor element"},
        bad_case{"vendor id", esi_document({ESI_DEVICE_HEAD}, "#xZZ"), "EtherCATInfo/Vendor/Id",
                 "\"#xZZ\" is not a number"},
        bad_case{"no devices", esi_document({}), "EtherCATInfo/Descriptions/Devices",
                 "no Device element"},
        bad_case{"no product code", esi_document({"<Type RevisionNo=\"1\">T</Type><Name>N</Name>"}),
                 "EtherCATInfo/Descriptions/Devices/Device/Type", "no ProductCode attribute"},
        bad_case{"revision too large",
                 esi_document({"<Type ProductCode=\"1\" RevisionNo=\"#x100000000\">T</Type>"
                               "<Name>N</Name>"}),
                 "EtherCATInfo/Descriptions/Devices/Device/Type@RevisionNo", "is not a number"},
        bad_case{"no name", esi_document({"<Type ProductCode=\"1\" RevisionNo=\"1\">T</Type>"}),
                 "EtherCATInfo/Descriptions/Devices/Device", "no Name element"},
        bad_case{"name of 256 bytes",
                 esi_device_document("<GroupType>" + LONG_NAME + "</GroupType>"),
                 "EtherCATInfo/Descriptions/Devices/Device/GroupType", "256 bytes"},
        bad_case{
            "second device's entry",
            esi_document({ESI_DEVICE_HEAD, std::string(ESI_DEVICE_HEAD) +
                                               "<TxPdo><Index>#x1A00</Index><Entry><Index>1</Index>"
                                               "<BitLen>1</BitLen></Entry><Entry><Index>1</Index>"
                                               "<BitLen>one</BitLen></Entry></TxPdo>"}),
            "EtherCATInfo/Descriptions/Devices/Device[2]/TxPdo/Entry[2]/BitLen",
            "\"one\" is not a number from 0 to 255"},
        bad_case{"entry name too long",
                 esi_device_document("<RxPdo><Index>#x1600</Index><Entry><Index>1</Index>"
                                     "<BitLen>1</BitLen><Name>" +
                                     LONG_NAME + "</Name></Entry></RxPdo>"),
                 "EtherCATInfo/Descriptions/Devices/Device/RxPdo/Entry/Name",
                 "longer than the 255"},
        bad_case{"pdo without index", esi_device_document("<RxPdo><Name>P</Name></RxPdo>"),
                 "EtherCATInfo/Descriptions/Devices/Device/RxPdo", "no Index element"},
        bad_case{"pdo sm", esi_device_document("<RxPdo Sm=\"x\"><Index>1</Index></RxPdo>"),
                 "EtherCATInfo/Descriptions/Devices/Device/RxPdo@Sm", "is not a number"},
        bad_case{"pdo fixed", esi_device_document("<RxPdo Fixed=\"yes\"><Index>1</Index></RxPdo>"),
                 "EtherCATInfo/Descriptions/Devices/Device/RxPdo@Fixed", "\"yes\" is not true"},
        bad_case{"data type",
                 esi_device_document("<RxPdo><Index>1</Index><Entry><Index>1</Index><BitLen>8"
                                     "</BitLen><DataType>STRING(4)</DataType></Entry></RxPdo>"),
                 "EtherCATInfo/Descriptions/Devices/Device/RxPdo/Entry/DataType",
                 "not a known PDO data type"},
        bad_case{"sm kind", esi_device_document("<Sm StartAddress=\"1\" ControlByte=\"1\">X</Sm>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Sm", "\"X\" is not MBoxOut"},
        bad_case{
            "sm without start",
            esi_device_document("<Sm ControlByte=\"1\">Inputs</Sm><Sm StartAddress=\"#x10000\" "
                                "ControlByte=\"1\">Outputs</Sm>"),
            "EtherCATInfo/Descriptions/Devices/Device/Sm[1]", "no StartAddress attribute"},
        bad_case{"sm start",
                 esi_device_document("<Sm StartAddress=\"#x10000\" ControlByte=\"1\">Outputs</Sm>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Sm@StartAddress",
                 "\"#x10000\" is not a number from 0 to 65535"},
        bad_case{"sm control",
                 esi_device_document("<Sm StartAddress=\"1\" ControlByte=\"256\">Inputs</Sm>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Sm@ControlByte", "from 0 to 255"},
        bad_case{"fmmu", esi_device_document("<Fmmu>Outputs</Fmmu><Fmmu>Both</Fmmu>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Fmmu[2]", "\"Both\" is not Outputs"},
        bad_case{"coe attribute", esi_device_document("<Mailbox><CoE SdoInfo=\"2\"/></Mailbox>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Mailbox/CoE@SdoInfo", "not true"},
        bad_case{"e-bus current",
                 esi_device_document("<Electrical><EBusCurrent>40000</EBusCurrent></Electrical>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Electrical/EBusCurrent",
                 "from -32768 to 32767"},
        bad_case{
            "dc factor",
            esi_device_document("<Dc><OpMode><Name>S</Name><AssignActivate>1</AssignActivate>"
                                "<CycleTimeSync0 Factor=\"f\">0</CycleTimeSync0></OpMode></Dc>"),
            "EtherCATInfo/Descriptions/Devices/Device/Dc/OpMode/CycleTimeSync0@Factor",
            "is not a number"},
        bad_case{"no byte size",
                 esi_device_document("<Eeprom><ConfigData>05</ConfigData></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom", "no ByteSize element"},
        bad_case{"physics character",
                 esi_document({ESI_DEVICE_HEAD}, "#x00000A51", " Physics=\"YX\""),
                 "EtherCATInfo/Descriptions/Devices/Device@Physics", "port 1 is 'X'"},
        bad_case{"physics in lower case",
                 esi_document({ESI_DEVICE_HEAD}, "#x00000A51", " Physics=\"y\""),
                 "EtherCATInfo/Descriptions/Devices/Device@Physics", "port 0 is 'y'"},
        bad_case{"physics of five ports",
                 esi_document({ESI_DEVICE_HEAD}, "#x00000A51", " Physics=\"YYYYY\""),
                 "EtherCATInfo/Descriptions/Devices/Device@Physics", "more than the 4 ports"},
        bad_case{"data link layer", esi_device_document("<Mailbox DataLinkLayer=\"yes\"/>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Mailbox@DataLinkLayer", "not true"},
        bad_case{
            "identification register 134",
            esi_device_document("<Info><IdentificationReg134>on</IdentificationReg134></Info>"),
            "EtherCATInfo/Descriptions/Devices/Device/Info/IdentificationReg134", "not true"},
        bad_case{"identification address",
                 esi_device_document("<Info><IdentificationAdo>#x10000</IdentificationAdo></Info>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Info/IdentificationAdo",
                 "from 0 to 65535"},
        bad_case{"channel count",
                 esi_device_document("<Profile><ProfileNo>402</ProfileNo><ChannelCount>256"
                                     "</ChannelCount></Profile>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Profile/ChannelCount", "from 0 to 255"},
        bad_case{"soe channel count",
                 esi_device_document("<Mailbox><SoE ChannelCount=\"-1\"/></Mailbox>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Mailbox/SoE@ChannelCount",
                 "from 0 to 255"},
        bad_case{"data not hex", esi_device_document("<Eeprom><Data>0G</Data></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/Data", "not hex bytes"},
        bad_case{"data with a bad byte size",
                 esi_device_document("<Eeprom><Data>00</Data><ByteSize>x</ByteSize></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ByteSize", "is not a number"},
        bad_case{"category without number",
                 esi_device_document("<Eeprom><ByteSize>256</ByteSize><Category><Data>00</Data>"
                                     "</Category></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/Category", "no CatNo element"},
        bad_case{"category end marker",
                 esi_device_document("<Eeprom><ByteSize>256</ByteSize><Category><CatNo>#xFFFF"
                                     "</CatNo></Category></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/Category/CatNo",
                 "from 0 to 65534"},
        bad_case{"category data",
                 esi_device_document("<Eeprom><ByteSize>256</ByteSize><Category><CatNo>1</CatNo>"
                                     "<Data>123</Data></Category><Category><CatNo>2</CatNo>"
                                     "</Category></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/Category[1]/Data",
                 "not hex bytes"},
        bad_case{"zero byte size", esi_device_document("<Eeprom><ByteSize>0</ByteSize></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ByteSize", "is not a number"},
        bad_case{"config data",
                 esi_device_document("<Eeprom><ByteSize>256</ByteSize><ConfigData>05C</ConfigData>"
                                     "</Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ConfigData", "not hex bytes"},
        bad_case{"bootstrap",
                 esi_device_document("<Eeprom><ByteSize>256</ByteSize><BootStrap>"
                                     "0010800080108000AA</BootStrap></Eeprom>"),
                 "EtherCATInfo/Descriptions/Devices/Device/Eeprom/BootStrap", "not 8 hex bytes"}));

// XML errors name the line and the column, counted from 1, where pugixml found them.
struct xml_error_case {
    const char* what;
    std::string xml;
    // This text must appear in the message, in the form "at line L, column C".
    const char* position;
};

void PrintTo(const xml_error_case& c, std::ostream* out) {
    *out << c.what;
}

class EsiXmlError : public testing::TestWithParam<xml_error_case> {};

TEST_P(EsiXmlError, NamesLineAndColumn) {
    const xml_error_case& c = GetParam();
    const esi_read_result read = esi_read_text(c.xml);
    ASSERT_FALSE(read.file);
    EXPECT_NE(read.error.message.find(c.position), std::string::npos)
        << c.what << ": " << read.error.message;
    // The message gives line and column only, never a byte offset.
    EXPECT_EQ(read.error.message.find("byte"), std::string::npos) << read.error.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EsiXmlError,
    testing::Values(xml_error_case{"first line", "<a><b></a>", "at line 1, column 9"},
                    xml_error_case{"third line", "<EtherCATInfo>\n  <Vendor>\n    <Id>1</Idd>\n",
                                   "at line 3, column 12"},
                    xml_error_case{"after CR LF lines", "<a>\r\n<b>\r\n</c>",
                                   "at line 3, column 3"},
                    xml_error_case{"unclosed at the end", "<a>\n<b>\n", "at line 2, column 4"}));

// What the image cannot hold is kept as notes for a warning, with the element's path.
TEST(EsiReader, NotesWhatTheImageLeavesOut) {
    // Written by hand because Modules sits beside Devices under Descriptions, which esi_document
    // cannot produce. The first device has two CoE start-up commands, a dictionary and two slots;
    // the second has none of these.
    const std::string xml =
        "<EtherCATInfo><Vendor><Id>1</Id></Vendor><Descriptions><Devices><Device>" +
        std::string(ESI_DEVICE_HEAD) +
        "<Mailbox><CoE><InitCmd/><InitCmd/></CoE></Mailbox>"
        "<Profile><ProfileNo>402</ProfileNo><Dictionary/></Profile>"
        "<Slots><Slot/><Slot/></Slots></Device><Device>" +
        ESI_DEVICE_HEAD +
        "</Device></Devices><Modules><Module/><Module/><Module/><Module/></Modules>"
        "</Descriptions></EtherCATInfo>";
    const esi_read_result read = esi_read_text(xml);
    ASSERT_TRUE(read.file) << esi_error_text(read.error);
    // The four modules give a single note for the file, with their count in its message.
    ASSERT_EQ(read.file->notes.size(), 1u);
    // esi_error_text joins the path and the message with ": ".
    EXPECT_EQ(esi_error_text({read.file->notes[0].path, read.file->notes[0].message}),
              "EtherCATInfo/Descriptions/Modules: 4 modules and their PDOs are not stored in the "
              "SII image");
    std::vector<std::string> notes;
    for (const esi_note& note : read.file->devices.at(0).notes)
        notes.push_back(esi_error_text({note.path, note.message}));
    // Device notes come as slots, then dictionary, then CoE start-up commands, which is not the
    // order of the elements in the document.
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "EtherCATInfo/Descriptions/Devices/Device[1]/Slots: 2 slots and the modules they "
                  "take are not stored in the SII image",
                  "EtherCATInfo/Descriptions/Devices/Device[1]/Profile/Dictionary: the object "
                  "dictionary is not stored in the SII image",
                  "EtherCATInfo/Descriptions/Devices/Device[1]/Mailbox/CoE: 2 CoE start-up "
                  "commands are not stored in the SII image"}));
    // Notes stay with their own device, so the second device has none.
    EXPECT_TRUE(read.file->devices.at(1).notes.empty());
}

TEST(EsiReader, NotesEepromElementsThatDataOverrides) {
    const esi_read_result read = esi_read_text(esi_device_document(
        "<Eeprom><Data>00</Data><ConfigData>01</ConfigData><BootStrap>0000000000000000"
        "</BootStrap></Eeprom>"));
    ASSERT_TRUE(read.file) << esi_error_text(read.error);
    const esi_device& device = read.file->devices.at(0);
    // With Data present, ConfigData and BootStrap are noted as not used instead of being refused.
    ASSERT_EQ(device.notes.size(), 2u);
    EXPECT_EQ(device.notes[0].path, "EtherCATInfo/Descriptions/Devices/Device/Eeprom/ConfigData");
    EXPECT_EQ(device.notes[1].path, "EtherCATInfo/Descriptions/Devices/Device/Eeprom/BootStrap");
    EXPECT_NE(device.notes[0].message.find("not used"), std::string::npos);
    ASSERT_TRUE(device.eeprom && device.eeprom->data);
    // No ByteSize was given, and alongside Data that reads as 0; an explicit ByteSize of 0 is
    // refused.
    EXPECT_EQ(device.eeprom->byte_size, 0u);
}

TEST(EsiReader, NamesAMissingFile) {
    const esi_read_result read = esi_read_file("no-such-dir/none.xml");
    ASSERT_FALSE(read.file);
    // The message names the path exactly as it was given.
    EXPECT_NE(read.error.message.find("cannot read no-such-dir/none.xml"), std::string::npos);
}

}  // namespace
