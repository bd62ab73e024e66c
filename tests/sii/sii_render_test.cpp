// Tests of the text and JSON forms of a decoded image.
#include "sii_render.h"
#include "text_columns.h"

#include <gtest/gtest.h>

#include "sii_fixture.h"

namespace {

using namespace sii_test;

sii_image pdo_image() {
    sii_image image = header_image();
    // String 3 holds a tab, so the renderers must escape a control character.
    append_category(image, SII_CATEGORY_STRINGS, strings_data({"Input 1", "Inputs", "Tab\there"}));
    // The PDO declares 2 entries with name 2 "Inputs" and SM 3. Its second entry has index 0, name
    // 0 and 4 bits, which makes it a padding gap with no name or type.
    append_category(image, SII_CATEGORY_TXPDO,
                    {0x00, 0x1A, 2,    3, 0,    2, 0, 0,    // PDO 0x1A00 "Inputs", SM 3
                     0x00, 0x60, 0x01, 1, 0x05, 8, 0, 0,    // 0x6000:01 "Input 1" USINT
                     0x00, 0x00, 0x00, 0, 0x00, 4, 0, 0});  // 4-bit gap
    append_category(image, SII_CATEGORY_GENERAL, std::vector<uint8_t>(SII_GENERAL_BYTES, 0));
    append_words(image, {SII_CATEGORY_END});
    return image;
}

bool has_line(const std::string& text, const std::string& line) {
    // Prepending a newline lets the first line match. The trailing newline in the pattern means a
    // match must be a whole line that ends with its own newline.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(SiiRender, TextShowsAlignedFieldsPdoEntriesAndProblems) {
    sii_image image = pdo_image();
    // The alias is changed without fixing the checksum, so the text must show WRONG and list the
    // checksum problem.
    image.set_word(SII_WORD_ALIAS, 7);  // checksum now wrong
    const std::string text = sii_render_text(sii_decode(image));
    EXPECT_TRUE(has_line(text, "Vendor ID         0x00000A51")) << text;
    EXPECT_TRUE(has_line(text, "Station alias     7")) << text;
    EXPECT_TRUE(has_line(text, "EEPROM size       2048 bytes (Size word 15)")) << text;
    EXPECT_NE(text.find("Checksum          stored 0x"), std::string::npos) << text;
    EXPECT_NE(text.find(": WRONG\n"), std::string::npos) << text;
    EXPECT_TRUE(has_line(text, "    PDO 0x1A00 \"Inputs\"  SM 3  2 entries")) << text;
    EXPECT_TRUE(has_line(text, "      0x6000:01  8 bit  \"Input 1\"  (USINT)")) << text;
    EXPECT_TRUE(has_line(text, "      0x0000:00  4 bit")) << text;
    // A control character from the image is escaped, never printed.
    EXPECT_TRUE(has_line(text, "    3                 \"Tab\\x09here\"")) << text;
    EXPECT_NE(text.find("Problems\n  header checksum (word 0x0007) is"), std::string::npos) << text;
}

TEST(SiiRender, ListingsLineUpWhateverTheWidthOfTheirNumbers) {
    sii_image image = header_image();
    append_category(image, SII_CATEGORY_STRINGS, strings_data({"Status word", "In"}));
    append_category(image, SII_CATEGORY_SYNC_MANAGER,
                    {0x00, 0x10, 0x00, 0x04, 0x26, 0x00, 0x01, 0x01,    // 1024 bytes
                     0x00, 0x11, 0x02, 0x00, 0x20, 0x00, 0x01, 0x04});  // 2 bytes
    append_category(image, SII_CATEGORY_TXPDO,
                    {0x00, 0x1A, 3,    3, 0,    0, 0, 0,      // PDO 0x1A00, SM 3
                     0x41, 0x60, 0x00, 1, 0x06, 16, 0, 0,     // 0x6041:00 "Status word" UINT
                     0x00, 0x60, 0x01, 2, 0x01, 1,  0, 0,     // 0x6000:01 "In" BOOL
                     0x00, 0x00, 0x00, 0, 0x00, 7,  0, 0});   // 7-bit gap
    append_words(image, {SII_CATEGORY_END});
    const std::string text = sii_render_text(sii_decode(image));
    // Length bytes 0x00 0x04 read little-endian as 0x0400 = 1024. Its four digits set the column
    // width that pads SM 1's "2".
    EXPECT_TRUE(has_line(text, "    SM 0              start 0x1000  length 1024  control 0x26  "
                               "status 0x00  enable 0x01  mailbox out"))
        << text;
    EXPECT_TRUE(has_line(text, "    SM 1              start 0x1100  length 2     control 0x20  "
                               "status 0x00  enable 0x01  inputs"))
        << text;
    // Bit lengths right-aligned, names and types each in their own column.
    EXPECT_TRUE(has_line(text, "      0x6041:00  16 bit  \"Status word\"  (UINT)")) << text;
    // The quoted "Status word" is 13 characters and "In" is 4, so 9 padding spaces plus the
    // 2-space gap put (BOOL) under (UINT).
    EXPECT_TRUE(has_line(text, "      0x6000:01   1 bit  \"In\"           (BOOL)")) << text;
    EXPECT_TRUE(has_line(text, "      0x0000:00   7 bit")) << text;
}

TEST(TextColumns, PadsEachCellToItsColumnExceptAClosingLeftAlignedOne) {
    struct column_case {
        const char* name;
        std::vector<std::vector<std::string>> rows;
        std::vector<bool> right_aligned;
        std::vector<std::string> expected;
    };
    // Columns are separated by two spaces. In the first case, column widths 3 and 2 give "a" + 4
    // spaces and "bb" + 2 spaces, while the last cell "c" is not padded. A row's own closing
    // left-aligned cell never widens its column, which is why "a long message" leaves column 2 at
    // the width of "ab".
    const column_case cases[] = {
        {"left-aligned", {{"a", "bb", "c"}, {"ddd", "e", "f"}}, {}, {"a    bb  c", "ddd  e   f"}},
        {"right-aligned first column",
         {{"1", "x"}, {"12", "y"}},
         {true},
         {" 1  x", "12  y"}},
        {"a short row's closing text widens nothing",
         {{"7", "a long message"}, {"12", "ab", "cd"}},
         {true},
         {" 7  a long message", "12  ab  cd"}},
        {"a right-aligned closing cell is padded",
         {{"x", "1"}, {"y", "100"}},
         {false, true},
         {"x    1", "y  100"}},
        {"no rows", {}, {}, {}},
    };
    for (const column_case& c : cases) {
        SCOPED_TRACE(c.name);
        text_column_layout layout;
        layout.right_aligned = c.right_aligned;
        EXPECT_EQ(text_columns(c.rows, layout), c.expected);
    }
}

TEST(SiiRender, JsonHasTheFieldsScriptsReadAsNumbers) {
    const nlohmann::json j = sii_render_json(sii_decode(pdo_image()));
    EXPECT_EQ(j["vendor_id"], VENDOR_ID);
    EXPECT_EQ(j["product_code"], PRODUCT_CODE);
    EXPECT_EQ(j["revision"], REVISION);
    EXPECT_EQ(j["serial"], SERIAL);
    EXPECT_EQ(j["alias"], 0);
    EXPECT_EQ(j["eeprom_bytes"], 2048);
    EXPECT_TRUE(j["checksum"]["ok"].get<bool>());
    EXPECT_EQ(j["checksum"]["stored"], j["checksum"]["computed"]);
    EXPECT_TRUE(j["checksum"]["stored"].is_number());
    EXPECT_EQ(j["strings"], (nlohmann::json{"Input 1", "Inputs", "Tab\there"}));
    // The three categories are strings, txpdo and general. The end marker is not one.
    ASSERT_EQ(j["categories"].size(), 3u);
    const auto& tx = j["categories"][1];
    EXPECT_EQ(tx["type"], 50);
    EXPECT_EQ(tx["name"], "txpdo");
    // The strings data is 1 + 8 + 7 + 9 = 25 bytes, padded to 13 words; with its 2 header words,
    // TxPDO starts at 0x40 + 15. Its data is 3 × 8 = 24 bytes, which makes 12 words.
    EXPECT_EQ(tx["word_offset"], SII_WORD_FIRST_CATEGORY + 2 + 13);
    EXPECT_EQ(tx["words"], 12);
    const auto& pdo = tx["pdos"][0];
    EXPECT_EQ(pdo["index"], 0x1A00);
    EXPECT_EQ(pdo["sync_m"], 3);
    EXPECT_EQ(pdo["name"], "Inputs");
    EXPECT_EQ(pdo["entries"][0]["index"], 0x6000);
    EXPECT_EQ(pdo["entries"][0]["subindex"], 1);
    EXPECT_EQ(pdo["entries"][0]["bit_len"], 8);
    EXPECT_EQ(pdo["entries"][0]["data_type_name"], "USINT");
    EXPECT_EQ(pdo["entries"][0]["name"], "Input 1");
    // The gap entry has name index 0, which gives a JSON null rather than an empty string.
    EXPECT_TRUE(pdo["entries"][1]["name"].is_null());
    EXPECT_EQ(j["categories"][2]["current_on_ebus"], 0);
    EXPECT_EQ(j["problems"], nlohmann::json::array());
}

TEST(SiiRender, ShortImageHasNullHeaderFieldsAndValidJsonForAnyByte) {
    // 20 bytes is shorter than the header, so every header field must be null rather than read
    // from a partial header.
    sii_image image{std::vector<uint8_t>(20, 0xE9)};
    const nlohmann::json j = sii_render_json(sii_decode(image));
    EXPECT_TRUE(j["vendor_id"].is_null());
    EXPECT_TRUE(j["eeprom_bytes"].is_null());
    EXPECT_FALSE(j["checksum"]["ok"].get<bool>());
    EXPECT_FALSE(j["problems"].empty());

    // Bytes above 0x7F in a string become characters, never invalid UTF-8.
    sii_image latin = header_image();
    append_category(latin, SII_CATEGORY_STRINGS, {1, 2, 0xB5, 0xFF});
    append_words(latin, {SII_CATEGORY_END});
    const nlohmann::json l = sii_render_json(sii_decode(latin));
    EXPECT_EQ(l["strings"][0], "\u00B5\u00FF");
    EXPECT_NO_THROW((void)l.dump());
}

}  // namespace
