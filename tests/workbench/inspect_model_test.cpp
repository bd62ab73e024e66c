// What the inspect window draws, without a window: the tree against the info text, the hex lines'
// bytes and colours, and the map's segments on a large image with small categories.
#include "inspect_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "sii_file.h"
#include "sii_render.h"

namespace {

// Builds an inspection the way the workbench would from an image. It decodes it, renders the info
// text from the decoded form and maps its regions, and only then moves the image in, because the
// regions take image.byte_count() and must read it before the move.
workbench_inspection inspection_of(sii_image image) {
    workbench_inspection i;
    i.source = "test";
    i.decoded = sii_decode(image);
    i.text = sii_render_text(i.decoded);
    i.regions = workbench_regions(i.decoded, image.byte_count());
    i.image = std::move(image);
    return i;
}

// Uses EXPECT_TRUE rather than ASSERT_TRUE because a fatal assertion can only return from a void
// function. On a failed load the test goes on with whatever image the result holds and fails in
// its own checks.
workbench_inspection sample() {
    const auto path =
        std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples" / "quorvel_qdio44.bin";
    sii_load_result loaded = sii_load_file(path.string());
    EXPECT_TRUE(loaded.status.ok()) << loaded.status.message;
    return inspection_of(std::move(loaded.image));
}

// Counts the parent links from node i up to a top node, whose parent is negative. A top node is
// depth 0, a field under a part is depth 1, and a PDO under a category title is depth 2.
int depth(const std::vector<inspect_tree_node>& nodes, size_t i) {
    int d = 0;
    for (int p = nodes[i].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent)
        ++d;
    return d;
}

// rfind with position 0 only matches at the start, so this is a starts-with test. The first node
// in vector order wins, and nullptr means no node's text starts with the prefix.
const inspect_tree_node* find_node(const std::vector<inspect_tree_node>& nodes,
                                   const std::string& prefix) {
    for (const inspect_tree_node& n : nodes) {
        if (n.text.rfind(prefix, 0) == 0)
            return &n;
    }
    return nullptr;
}

TEST(inspect_model, the_tree_holds_every_line_of_the_info_text_grouped_by_what_it_describes) {
    const workbench_inspection i = sample();
    const std::vector<inspect_tree_node> nodes = inspect_tree(i);

    // Every line `quorvel info` prints is a node, and nothing else is but the two group titles.
    std::multiset<std::string> lines, texts;
    // Splits the info text at each newline. Blank lines are dropped and leading spaces stripped,
    // because the tree's node texts carry the lines without their indentation.
    size_t start = 0;
    while (start < i.text.size()) {
        const size_t end = i.text.find('\n', start);
        const std::string line = i.text.substr(start, end - start);
        if (line.find_first_not_of(' ') != std::string::npos)
            lines.insert(line.substr(line.find_first_not_of(' ')));
        start = end + 1;
    }
    for (const inspect_tree_node& n : nodes)
        texts.insert(n.text);
    // Erasing by key removes every copy from a multiset, so the two group titles, which exist only
    // as tree nodes, leave no trace whatever their count.
    texts.erase("Header");
    texts.erase("Mailboxes");
    EXPECT_EQ(texts, lines);

    // Parents come before their children; the top holds the five parts in order.
    std::vector<std::string> top;
    for (size_t k = 0; k < nodes.size(); ++k) {
        // Each node's parent index lies below its own, so one pass in order always meets a parent
        // before its children. Top nodes have parent -1 and pass as well.
        EXPECT_LT(nodes[k].parent, static_cast<int>(k));
        if (nodes[k].parent < 0)
            top.push_back(nodes[k].text.substr(0, nodes[k].text.find(' ')));
    }
    EXPECT_EQ(top, (std::vector<std::string>{"Header", "Checksum", "Mailboxes", "Categories",
                                             "Problems"}));

    // Header fields name their words; a label the table does not know would lose its place.
    struct field_case {
        const char* prefix;
        uint32_t first, last;
    } fields[] = {{"Vendor ID", 0x08, 0x09},     {"Serial number", 0x0E, 0x0F},
                  {"Station alias", 0x04, 0x04}, {"Checksum", 0x07, 0x07},
                  {"EEPROM size", 0x3E, 0x3E},   {"Standard mailbox", 0x18, 0x1B}};
    for (const field_case& f : fields) {
        const inspect_tree_node* n = find_node(nodes, f.prefix);
        ASSERT_NE(n, nullptr) << f.prefix;
        // first_word is optional and is checked before its value is read; last_word is a plain
        // number.
        ASSERT_TRUE(n->first_word) << f.prefix;
        EXPECT_EQ(*n->first_word, f.first) << f.prefix;
        EXPECT_EQ(n->last_word, f.last) << f.prefix;
    }
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (depth(nodes, k) != 1)
            continue;
        const std::string& part = nodes[static_cast<size_t>(nodes[k].parent)].text;
        // Every field directly under Header or Mailboxes must point at words, except lines whose
        // text starts with "Image ", which this check leaves out.
        if ((part == "Header" || part == "Mailboxes") && nodes[k].text.rfind("Image ", 0) != 0) {
            EXPECT_TRUE(nodes[k].first_word) << "no words for " << nodes[k].text;
        }
    }

    // Each category title carries the category's words, its fields hang below it, and a PDO's
    // entries below the PDO.
    size_t category = 0;
    for (size_t k = 0; k < nodes.size(); ++k) {
        // Skips all but the direct children of the Categories part. These are taken in order and
        // paired one by one with decoded.categories, so their count must match exactly.
        if (nodes[k].parent < 0 || nodes[static_cast<size_t>(nodes[k].parent)].text != "Categories")
            continue;
        ASSERT_LT(category, i.decoded.categories.size());
        const sii_decoded_category& c = i.decoded.categories[category++];
        ASSERT_TRUE(nodes[k].first_word) << nodes[k].text;
        EXPECT_EQ(*nodes[k].first_word, c.word_offset) << nodes[k].text;
        // The title spans the category's two header words and its data. A category at word 0x40
        // with 6 data words gives 0x40 to 0x40 + 1 + 6 = 0x47.
        EXPECT_EQ(nodes[k].last_word, c.word_offset + 1 + c.words) << nodes[k].text;
    }
    EXPECT_EQ(category, i.decoded.categories.size());
    const auto pdo = std::find_if(nodes.begin(), nodes.end(), [](const inspect_tree_node& n) {
        return n.text.rfind("PDO 0x", 0) == 0;
    });
    ASSERT_NE(pdo, nodes.end()) << i.text;
    // A PDO's entries follow it directly in the vector, so the node after the first PDO must be
    // its child. The PDO itself must sit at depth 2, under a category title.
    const auto entry = pdo + 1;
    ASSERT_NE(entry, nodes.end());
    EXPECT_EQ(entry->parent, pdo - nodes.begin()) << entry->text;
    EXPECT_EQ(depth(nodes, static_cast<size_t>(pdo - nodes.begin())), 2);
}

TEST(inspect_model, a_short_image_gives_a_tree_whose_places_lie_inside_it) {
    workbench_inspection full = sample();
    // 24 bytes are 12 words, so every word range in the tree must stay below 12, even where the
    // info text names fields past the end.
    full.image.bytes.resize(24);  // words 0-11: the serial number's words lie past the end
    const workbench_inspection i = inspection_of(full.image);
    const std::vector<inspect_tree_node> nodes = inspect_tree(i);
    ASSERT_FALSE(nodes.empty());
    EXPECT_NE(find_node(nodes, "Problems"), nullptr);
    for (const inspect_tree_node& n : nodes) {
        if (n.first_word) {
            EXPECT_LT(*n.first_word, 12u) << n.text;
            EXPECT_LT(n.last_word, 12u) << n.text;
            EXPECT_LE(*n.first_word, n.last_word) << n.text;
        }
    }
}

TEST(inspect_model, bytes_find_their_region) {
    const std::vector<workbench_region> regions = {
        {0, 0x3F, "header", -1}, {0x40, 0x4F, "Strings", 10}, {0x60, 0x7F, "General", 30}};
    // Region bounds are words and the lookup takes bytes, so byte b falls in word b / 2. Byte 0x80
    // is word 0x40, in Strings. Byte 0xA0 is word 0x50, in the gap before 0x60, so it has no
    // region. Byte 0x100 is word 0x80, past the last region.
    struct {
        size_t byte;
        std::optional<size_t> region;
    } cases[] = {{0, 0},       {0x7F, 0},          {0x80, 1},          {0x9F, 1},
                 {0xA0, {}},   {0xBF, {}},         {0xC0, 2},          {0xFF, 2},
                 {0x100, {}}};
    for (const auto& c : cases)
        EXPECT_EQ(inspect_region_at_byte(regions, c.byte), c.region) << c.byte;
    EXPECT_EQ(inspect_region_at_byte({}, 0), std::nullopt);
}

TEST(inspect_model, a_hex_line_shows_the_word_address_the_bytes_their_text_and_colours) {
    std::vector<uint8_t> bytes(0x86, 0xFF);
    // The hex escape ends before the Z, which is no hex digit, so the name is nine characters;
    // only the first six are copied here.
    const std::string name = "Quorvel\x01Z";
    std::copy(name.begin(), name.begin() + 6, bytes.begin() + 0x80);
    const std::vector<workbench_region> regions = {{0, 0x3F, "header", -1},
                                                   {0x40, 0x42, "Strings", 10}};
    // 0x86 bytes are 134: eight full lines of 16 and a ninth of 6, hence 9 lines.
    EXPECT_EQ(inspect_hex_line_count(bytes.size()), 9u);

    const inspect_hex_line first = inspect_hex_line_at(bytes, regions, 0);
    EXPECT_EQ(first.text.size(), INSPECT_HEX_COLUMNS);
    EXPECT_EQ(first.text.substr(0, 6), "0000  ");
    ASSERT_EQ(first.cells.size(), 16u);
    EXPECT_EQ(first.cells[0].background, inspect_region_colour(-1));

    // The last line: six bytes, word address 0x40, the gap in the middle after byte 7.
    const inspect_hex_line last = inspect_hex_line_at(bytes, regions, 8);
    std::string expected = "0040  51 75 6F 72 76 65";
    // A short line is padded with spaces up to column 56, so its text part lines up with that of
    // full lines.
    expected.resize(56, ' ');
    EXPECT_EQ(last.text, expected + "Quorve");
    ASSERT_EQ(last.cells.size(), 6u);
    for (const inspect_hex_cell& cell : last.cells) {
        EXPECT_EQ(last.text.substr(cell.column, 2).size(), 2u);
        // Bytes 0x80 to 0x85 are words 0x40 to 0x42, all inside the Strings region. With no other
        // image given, no cell differs.
        EXPECT_EQ(cell.background, inspect_region_colour(10)) << cell.byte;
        EXPECT_FALSE(cell.differs);
    }
    EXPECT_EQ(last.cells[5].byte, 0x85u);
    // The text column is 56 plus the byte's place in the line: 56 + 5 = 61 for byte 0x85.
    EXPECT_EQ(last.cells[5].text_column, 61u);
    EXPECT_TRUE(inspect_hex_line_at(bytes, regions, 9).cells.empty());

    // Unprintable bytes are dots; the second half starts one column further.
    bytes.resize(0x90, 0x00);
    std::copy(name.begin(), name.end(), bytes.begin() + 0x80);
    const inspect_hex_line full = inspect_hex_line_at(bytes, regions, 8);
    EXPECT_EQ(full.text.substr(56), "Quorvel.Z.......");
    // After byte 7 the hex part gets one extra space, so byte 8 starts at 6 + 8 * 3 + 1 = 31, not
    // 30.
    EXPECT_EQ(full.cells[8].column, 6u + 8 * 3 + 1);
    EXPECT_EQ(full.text.substr(full.cells[8].column, 2), "5A");
    // Past the regions: no colour.
    EXPECT_EQ(full.cells[15].background, 0xFFFFFFu);

    // Beside another image: the bytes that differ, and those the other lacks.
    std::vector<uint8_t> other = bytes;
    other[0x83] = 0x00;
    other.resize(0x8E);
    const inspect_hex_line compared = inspect_hex_line_at(bytes, regions, 8, &other);
    for (const inspect_hex_cell& cell : compared.cells)
        EXPECT_EQ(cell.differs, cell.byte == 0x83 || cell.byte >= 0x8E) << cell.byte;
}

TEST(inspect_model, the_map_keeps_every_category_visible_in_order_on_a_large_image) {
    // 32 KiB: 16384 words, categories of a few words each, on a bar 400 pixels wide.
    std::vector<workbench_region> regions = {{0, 0x3F, "header", -1}};
    // Seven categories of 6 words each, back to back from word 0x40. At 6 / 16384 * 400, about
    // 0.15 pixels, plain proportion would lose them, yet each segment must still be at least one
    // pixel wide.
    uint32_t word = 0x40;
    for (int type : {10, 30, 40, 41, 50, 51, 60}) {
        regions.push_back({word, word + 5, "c", type});
        word += 6;
    }
    // The rest, up to the last word 16383, with category -2.
    regions.push_back({word, 16383, "after the categories", -2});
    const std::vector<inspect_bar_segment> segments = inspect_bar_segments(regions, 16384, 400);
    ASSERT_EQ(segments.size(), regions.size());
    int end = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
        EXPECT_EQ(segments[k].region, k);
        // Segments tile the bar: each starts where the previous ended, beginning at 0 and, as
        // checked below, ending at 400.
        EXPECT_EQ(segments[k].x0, end) << k;  // no gaps, no overlaps
        EXPECT_GT(segments[k].x1, segments[k].x0) << k;
        EXPECT_EQ(segments[k].colour, inspect_region_colour(regions[k].category));
        // Looking up a segment's first pixel gives back its region; pixels 400 and -1 lie outside
        // the bar and give none.
        EXPECT_EQ(inspect_bar_region_at(segments, segments[k].x0), k);
        end = segments[k].x1;
    }
    EXPECT_EQ(end, 400);
    EXPECT_EQ(inspect_bar_region_at(segments, 400), std::nullopt);
    EXPECT_EQ(inspect_bar_region_at(segments, -1), std::nullopt);
    EXPECT_TRUE(inspect_bar_segments(regions, 0, 400).empty());
    EXPECT_TRUE(inspect_bar_segments(regions, 16384, 0).empty());

    // A bar narrower than the regions: those that fit, within the bar.
    const std::vector<inspect_bar_segment> narrow = inspect_bar_segments(regions, 16384, 4);
    ASSERT_FALSE(narrow.empty());
    EXPECT_LE(narrow.back().x1, 4);
}

TEST(inspect_model, regions_of_different_kinds_have_different_colours) {
    // inspect_rgb packs the colour as 0xRRGGBB. The set keeps distinct values only, so a size of
    // 10 means each of the ten kinds has its own colour.
    std::set<inspect_rgb> colours;
    for (int category : {-1, -2, 10, 20, 30, 40, 41, 50, 51, 60})
        colours.insert(inspect_region_colour(category));
    EXPECT_EQ(colours.size(), 10u);
    // Light enough for black text on it.
    for (const inspect_rgb c : colours) {
        // Luma with the 0.299, 0.587 and 0.114 weights, scaled by 1000. White, 0xFFFFFF, gives
        // 255, and every colour must come out above 150.
        const int luma = (299 * (c >> 16) + 587 * ((c >> 8) & 0xFF) + 114 * (c & 0xFF)) / 1000;
        EXPECT_GT(luma, 150) << std::hex << c;
    }
}

}  // namespace
