// ESI catalogues: files and folders read into one device list, --device selectors, and the
// identity matching that gives each slave's header its device's image.
#include "esi_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "esi_fixture.h"
#include "esi_image_matcher.h"
#include "sii_checksum.h"
#include "temp_dir.h"

namespace {

// One device: identity, type and name, with a 256-byte EEPROM.
std::string device(const std::string& product, const std::string& revision, const std::string& type,
                   const std::string& name = "N",
                   const std::string& eeprom = "<Eeprom><ByteSize>256</ByteSize></Eeprom>") {
    // Each argument goes into the markup as it is, so identities are written in ESI notation. An
    // empty `eeprom` leaves the device with no Eeprom element, which the unconvertible-device test
    // relies on.
    return "<Type ProductCode=\"" + product + "\" RevisionNo=\"" + revision + "\">" + type +
           "</Type><Name>" + name + "</Name>" + eeprom;
}

// A catalogue folder: family.xml (two revisions of one product, and a product sold under two
// type names), other.xml of another vendor, and a text file that is not read.
struct catalogue_folder {
    // The files live in this temporary folder, which lasts as long as the object does, so each
    // test gets its own copy.
    sii_test::temp_dir dir;
    catalogue_folder() {
        // family.xml takes esi_document's default vendor #x00000A51, so its three devices become
        // entries 0 to 2 with vendor 0xA51. The first two differ only by revision and share the
        // type QX-10.
        dir.write("family.xml", esi_document({device("#x10B0", "#x00010004", "QX-10"),
                                              device("#x10B0", "#x00010005", "QX-10"),
                                              device("#x10B1", "1", "QX-11")}));
        // This device has the same product and revision as entry 0, but vendor 0xB00 and type
        // QX-10-OEM. It becomes entry 3: identity selectors reach it, and the exact type QX-10
        // does not.
        dir.write("other.xml",
                  esi_document({device("#x10B0", "#x00010004", "QX-10-OEM")}, "#x00000B00"));
        // The catalogue's file list asserted below holds only the two .xml files, so this file is
        // left out.
        dir.write("notes.txt", "not an ESI file");
    }
};

// ASSERT cannot end a function that returns a value, so a failed load is recorded with EXPECT and
// an empty catalogue comes back. The caller's size or index checks then fail instead of reading a
// missing result.
esi_catalogue load(const std::vector<std::string>& paths) {
    esi_catalogue_result result = esi_catalogue_load(paths);
    EXPECT_TRUE(result.catalogue) << result.error;
    return result.catalogue ? std::move(*result.catalogue) : esi_catalogue{};
}

TEST(EsiCatalogue, ReadsEveryXmlFileOfAFolderInNameOrder) {
    catalogue_folder folder;
    const esi_catalogue catalogue = load({folder.dir.path().string()});
    // Three devices come from family.xml and one from other.xml.
    ASSERT_EQ(catalogue.entries.size(), 4u);
    // Folder files come in name order: family.xml before other.xml, and notes.txt nowhere.
    EXPECT_EQ(catalogue.files, (std::vector<std::string>{folder.dir.file("family.xml"),
                                                         folder.dir.file("other.xml")}));
    // `index` counts from 1 across the whole catalogue, while the vector counts from 0, so the
    // third entry has index 3. The selectors "1" and "4" below use this numbering.
    EXPECT_EQ(catalogue.entries[2].index, 3u);
    EXPECT_EQ(catalogue.entries[2].device.type, "QX-11");
    // 0xB00 comes from other.xml's Vendor Id #x00000B00, so the vendor is kept per file, not per
    // catalogue.
    EXPECT_EQ(catalogue.entries[3].vendor_id, 0xB00u);
    EXPECT_EQ(catalogue.entries[3].file, folder.dir.file("other.xml"));
}

TEST(EsiCatalogue, RefusesAnUnreadableFileAFolderWithoutEsiAndANonEsiFile) {
    sii_test::temp_dir dir;
    // An empty folder is an error ("no ESI files"), not an empty catalogue.
    std::filesystem::create_directory(dir.file("empty"));
    dir.write("broken.xml", "<EtherCATInfo>\n<Vendor>");
    EXPECT_NE(esi_catalogue_load({dir.file("empty")}).error.find("no ESI files"),
              std::string::npos);
    // none.xml is never written, so this path does not exist.
    EXPECT_NE(esi_catalogue_load({dir.file("none.xml")}).error.find("cannot read"),
              std::string::npos);
    const std::string broken = esi_catalogue_load({dir.path().string()}).error;
    EXPECT_NE(broken.find(dir.file("broken.xml") + ": not XML"), std::string::npos) << broken;
    EXPECT_NE(broken.find("line 2"), std::string::npos) << broken;
}

struct selector_case {
    const char* text;
    std::vector<size_t> chosen;  // catalogue entries (from 0) of the folder above
};

// Lets gtest print the selector text in failure output instead of the raw bytes of the struct.
void PrintTo(const selector_case& c, std::ostream* out) {
    *out << c.text;
}

class EsiSelector : public testing::TestWithParam<selector_case> {};

TEST_P(EsiSelector, ChoosesTheDevices) {
    const selector_case& c = GetParam();
    catalogue_folder folder;
    const esi_catalogue catalogue = load({folder.dir.path().string()});
    // Parsing checks only the form of the text; which entries match is left to
    // esi_catalogue_select, so a well-formed selector can still choose nothing.
    const std::optional<esi_selector> selector = esi_selector_parse(c.text);
    ASSERT_TRUE(selector) << c.text;
    EXPECT_EQ(esi_catalogue_select(catalogue, *selector), c.chosen) << c.text;
}

// A bare number is a 1-based index, and "5" is past the four entries, so it chooses nothing.
// Product:revision pairs take 0x, #x or decimal: 4272 is 0x10B0 and 65541 is 0x00010005, and a
// pair matches across vendors ({0, 3}). A type must match exactly and in case, so QX-10 misses
// QX-10-OEM and qx-11 misses QX-11. "QX:10" parses but matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, EsiSelector,
    testing::Values(selector_case{"1", {0}}, selector_case{"4", {3}}, selector_case{"5", {}},
                    selector_case{"0x10B0:0x00010004", {0, 3}}, selector_case{"0x10b0:65541", {1}},
                    selector_case{"#x10B1:1", {2}}, selector_case{"4272:0x00010005", {1}},
                    selector_case{"0x10B0:7", {}}, selector_case{"QX-10", {0, 1}},
                    selector_case{"QX-11", {2}}, selector_case{"qx-11", {}},
                    selector_case{"QX:10", {}}));

// The empty text and index 0 are refused at parse time, as indices start at 1.
TEST(EsiSelector, RefusesNothingAndZero) {
    EXPECT_FALSE(esi_selector_parse(""));
    EXPECT_FALSE(esi_selector_parse("0"));
}

// A header with an identity, its checksum right unless `corrupt`.
sii_image header(uint32_t vendor, uint32_t product, uint32_t revision, bool corrupt = false) {
    sii_image image;
    // 128 zero bytes give room for the header words, with everything else zero.
    image.bytes.assign(128, 0);
    image.set_dword(SII_WORD_VENDOR_ID, vendor);
    image.set_dword(SII_WORD_PRODUCT_CODE, product);
    image.set_dword(SII_WORD_REVISION, revision);
    // The checksum is computed after the identity is written, so it covers these values.
    sii_fix_checksum(image);
    // Flipping one bit of byte 0 after the checksum leaves the identity words intact but the
    // checksum wrong. The matcher then treats the header as having no identity.
    if (corrupt)
        image.bytes[0] ^= 1;
    return image;
}

TEST(EsiImageMatcher, GivesEachIdentityItsDevicesImage) {
    catalogue_folder folder;
    const esi_catalogue catalogue = load({folder.dir.path().string()});
    // With no fallback device, only headers whose identity some catalogue device has get an image.
    esi_image_matcher matcher(catalogue, std::nullopt);
    // All three headers share product 0x10B0. The revision picks between entries 0 and 1, and
    // vendor 0xB00 picks entry 3 over entry 0, which has the same product and revision.
    for (const auto& [vendor, revision, entry] :
         std::vector<std::tuple<uint32_t, uint32_t, size_t>>{
             {0xA51, 0x00010005, 1}, {0xA51, 0x00010004, 0}, {0xB00, 0x00010004, 3}}) {
        const esi_match match = matcher.for_header(header(vendor, 0x10B0, revision));
        ASSERT_TRUE(match.image) << match.message;
        // The match points into the catalogue given to the matcher, so that catalogue must outlive
        // any match that is used.
        EXPECT_EQ(match.entry, &catalogue.entries[entry]);
        // The built image's own header carries the looked-up header's vendor and revision.
        const auto built = sii_read_header(*match.image);
        ASSERT_TRUE(built);
        EXPECT_EQ(built->vendor_id, vendor);
        EXPECT_EQ(built->revision, revision);
    }
}

TEST(EsiImageMatcher, RefusesAnUnknownIdentityAndAHeaderWithout) {
    catalogue_folder folder;
    const esi_catalogue catalogue = load({folder.dir.path().string()});
    esi_image_matcher matcher(catalogue, std::nullopt);
    // Revision 0x00010006 is in no file, and the message spells it in 8-digit hex.
    const esi_match unknown = matcher.for_header(header(0xA51, 0x10B0, 0x00010006));
    EXPECT_FALSE(unknown.image);
    EXPECT_NE(unknown.message.find("revision 0x00010006"), std::string::npos) << unknown.message;
    sii_image blank;
    blank.bytes.assign(128, 0xFF);
    // An all-0xFF header and one with a bad checksum both count as having no identity, and the
    // message points the user to --device.
    for (const sii_image& no_identity : {blank, header(0xA51, 0x10B0, 0x00010005, true)}) {
        const esi_match match = matcher.for_header(no_identity);
        EXPECT_FALSE(match.image);
        EXPECT_NE(match.message.find("--device"), std::string::npos) << match.message;
    }
}

TEST(EsiImageMatcher, UsesTheFallbackOnlyForHeadersWithoutIdentity) {
    catalogue_folder folder;
    const esi_catalogue catalogue = load({folder.dir.path().string()});
    // The fallback 2 is a vector position counting from 0, so it means entries[2], the device
    // whose index is 3.
    esi_image_matcher matcher(catalogue, 2);
    sii_image blank;
    blank.bytes.assign(128, 0xFF);
    EXPECT_EQ(matcher.for_header(blank).entry, &catalogue.entries[2]);
    EXPECT_EQ(matcher.for_header(header(0xA51, 0x10B0, 0x00010004, true)).entry,
              &catalogue.entries[2]);
    // A valid identity that no device has stays refused: --device is not a wildcard.
    EXPECT_FALSE(matcher.for_header(header(0xA51, 0x9999, 1)).image);
}

TEST(EsiImageMatcher, TakesACopyButRefusesTwoDifferentDevicesOfOneIdentity) {
    sii_test::temp_dir dir;
    // The same device text is written into two files; their images are identical, so the repeated
    // identity is accepted.
    const std::string one = device("#x20", "1", "T");
    dir.write("a.xml", esi_document({one}));
    dir.write("a_copy.xml", esi_document({one}));
    // Same identity but another name: the two devices give different images, and that identity is
    // refused as ambiguous.
    dir.write("b.xml", esi_document({device("#x20", "1", "T", "Other name")}));
    const esi_catalogue copies = load({dir.file("a.xml"), dir.file("a_copy.xml")});
    esi_image_matcher same(copies, std::nullopt);
    EXPECT_TRUE(same.for_header(header(0xA51, 0x20, 1)).image);

    const esi_catalogue differing = load({dir.file("a.xml"), dir.file("b.xml")});
    esi_image_matcher ambiguous(differing, std::nullopt);
    const esi_match match = ambiguous.for_header(header(0xA51, 0x20, 1));
    EXPECT_FALSE(match.image);
    EXPECT_NE(match.message.find("different images"), std::string::npos) << match.message;
}

TEST(EsiImageMatcher, RefusesADeviceThatCannotBeConverted) {
    sii_test::temp_dir dir;
    // The catalogue still loads without an Eeprom element; the refusal comes only when the matcher
    // has to build the image.
    dir.write("a.xml", esi_document({device("#x20", "1", "T", "N", "")}));  // no Eeprom
    const esi_catalogue catalogue = load({dir.file("a.xml")});
    esi_image_matcher matcher(catalogue, std::nullopt);
    const esi_match match = matcher.for_header(header(0xA51, 0x20, 1));
    EXPECT_FALSE(match.image);
    EXPECT_NE(match.message.find("no Eeprom element"), std::string::npos) << match.message;
}

}  // namespace
