// The inspect window's tree, hex lines and map segments, computed from an inspection.
#include "inspect_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Where each line of the info text's header part belongs and which words it describes (word
// addresses of the SII header fields).
enum class header_group : uint8_t { header, checksum, mailboxes };
// One line of the header part of the info text: `label` is matched against the start of the line,
// and `first_word`..`last_word` is the inclusive word range its tree node points at.
struct header_line {
    const char* label;
    header_group group;
    int first_word;  // -1: no place of its own
    int last_word;
};
// header_line_of checks these labels in table order and takes the first whose text, followed by a
// space, starts the line. The group decides the node the line hangs under. Checksum lines go to
// the top level; the other groups go under a "Header" or "Mailboxes" node, which is made when the
// first line of that group turns up.
constexpr header_line HEADER_LINES[] = {
    {"Image", header_group::header, -1, -1},
    {"Vendor ID", header_group::header, 0x08, 0x09},
    {"Product code", header_group::header, 0x0A, 0x0B},
    {"Revision", header_group::header, 0x0C, 0x0D},
    {"Serial number", header_group::header, 0x0E, 0x0F},
    {"Station alias", header_group::header, 0x04, 0x04},
    {"EEPROM size", header_group::header, 0x3E, 0x3E},
    {"SII version", header_group::header, 0x3F, 0x3F},
    {"Checksum", header_group::checksum, 0x07, 0x07},
    {"PDI control", header_group::header, 0x00, 0x00},
    {"PDI configuration", header_group::header, 0x01, 0x03},
    {"Sync impulse", header_group::header, 0x02, 0x02},
    {"Bootstrap mailbox", header_group::mailboxes, 0x14, 0x17},
    {"Standard mailbox", header_group::mailboxes, 0x18, 0x1B},
    {"Mailbox protocols", header_group::mailboxes, 0x1C, 0x1C},
};

// A label matches only when the line is longer than the label and a space follows it. "EEPROM size
// 1024" matches "EEPROM size", but a line that is just "EEPROM size", or "EEPROM sizes 2", does
// not. Unknown lines get nullptr, and inspect_tree files them under "Header" without a place.
const header_line* header_line_of(const std::string& line) {
    for (const header_line& h : HEADER_LINES) {
        const std::string label = h.label;
        if (line.size() > label.size() && line.compare(0, label.size(), label) == 0 &&
            line[label.size()] == ' ')
            return &h;
    }
    return nullptr;
}

// Splits on '\n' without keeping the separators. A trailing newline adds no empty last line,
// because the loop stops once start reaches the end, but blank lines inside are kept: "a\n\nb"
// gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Collects nodes in the order they are added, so a node's index is what its children pass as
// `parent`. `words_` is the image's word count, used to keep each node's range inside the image.
class tree_builder {
  public:
    explicit tree_builder(size_t words) : words_(words) {}

    // Returns the new node's index. A node gets a place only when `first` lies inside the image.
    // `last` is raised to `first` if smaller and cut to the image's last word. For example, with
    // 64 words, first 0x3E and last 0x50 give 0x3E..0x3F. With an empty image the first test
    // fails, so `words_ - 1` is never computed.
    int add(int parent, std::string text, int first = -1, int last = -1, bool expanded = false) {
        inspect_tree_node node;
        node.parent = parent;
        node.text = std::move(text);
        node.expanded = expanded;
        // A place only where the image holds it.
        if (first >= 0 && static_cast<size_t>(first) < words_) {
            node.first_word = static_cast<uint32_t>(first);
            node.last_word = static_cast<uint32_t>(
                std::min(static_cast<size_t>(std::max(last, first)), words_ - 1));
        }
        nodes_.push_back(std::move(node));
        return static_cast<int>(nodes_.size()) - 1;
    }
    // Moves the nodes out, so the builder is meant to be used once.
    std::vector<inspect_tree_node> take() { return std::move(nodes_); }

  private:
    size_t words_;
    std::vector<inspect_tree_node> nodes_;
};

// HSV (hue in degrees, saturation and value 0-255) to RGB.
inspect_rgb rgb_from_hsv(int hue, int saturation, int value) {
    const double s = saturation / 255.0;
    const double v = value / 255.0;
    // The hue is reduced to a sector position 0 up to below 6; its whole part picks the pair of
    // channels below, and its fraction sets `x`. Example from inspect_region_colour with hue 47,
    // saturation 90, value 240: c≈0.332, h≈0.783, x≈0.260, m≈0.609, giving r 240, g 222, b 155.
    const double h = (hue % 360) / 60.0;
    const double c = v * s;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    // Sector 5 falls to the default case together with anything larger.
    switch (static_cast<int>(h)) {
        case 0: r = c, g = x; break;
        case 1: r = x, g = c; break;
        case 2: g = c, b = x; break;
        case 3: g = x, b = c; break;
        case 4: r = x, b = c; break;
        default: r = c, b = x; break;
    }
    const double m = v - c;
    const auto channel = [m](double part) {
        return static_cast<inspect_rgb>(std::lround((part + m) * 255.0));
    };
    // Each channel is (part + m) * 255 with part at most c, and c + m = v ≤ 1, so every channel
    // stays within 0..255 and packs into 0xRRGGBB.
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace

// The header and the words after the category list have fixed colours. Category types get hue
// (type & 0xFFFF) * 47 mod 360, so neighbouring type numbers land far apart on the wheel. For
// example, type 10 gives 470 mod 360 = 110, and type 11 gives 157.
inspect_rgb inspect_region_colour(int category) {
    if (category == -1)
        return 0xB0C4DE;  // the header
    if (category == -2)
        return 0xDDDDDD;  // after the category list
    return rgb_from_hsv((category & 0xFFFF) * 47 % 360, 90, 240);
}

// Builds the tree in one pass over the info text. Lines before the first top-level "Categories" or
// "Problems" form the header part, grouped by HEADER_LINES. After that, indentation gives the
// depth. Category titles take their word ranges from the decoded categories by counting them in
// order, so the text must list categories in the decoded list's order.
std::vector<inspect_tree_node> inspect_tree(const workbench_inspection& inspection) {
    const size_t words = inspection.image.word_count();
    tree_builder tree(words);
    int header = -1;
    int mailboxes = -1;
    // The lines under "Categories" or "Problems": a stack of (indent, node) for their depth.
    std::vector<std::pair<size_t, int>> open;
    // Index of the next decoded category to hand to a category title.
    size_t category = 0;
    bool in_categories = false;
    for (const std::string& line : lines_of(inspection.text)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            continue;  // the blank lines between the parts
        const std::string text = line.substr(indent);
        // A section title resets the stack to just its own node, so nothing from the previous
        // section stays open.
        if (indent == 0 && (text == "Categories" || text == "Problems")) {
            in_categories = text == "Categories";
            int first = -1, last = -1;
            // The "Categories" node spans from the first category word to the last category's last
            // data word. A category holds its type word, its length word and then `words` data
            // words. For example, the last category at 0x80 with 10 data words ends at 0x80 + 1 +
            // 10 = 0x8B.
            if (in_categories && !inspection.decoded.categories.empty()) {
                const sii_decoded_category& end = inspection.decoded.categories.back();
                first = static_cast<int>(SII_WORD_FIRST_CATEGORY);
                last = static_cast<int>(end.word_offset + 1 + end.words);
            }
            open.assign(1, {0, tree.add(-1, text, first, last, true)});
            continue;
        }
        // An empty stack means no section title has been seen yet, so the line belongs to the
        // header part.
        if (open.empty()) {
            // The header part: fields grouped by what they describe.
            const header_line* h = header_line_of(text);
            const header_group group = h ? h->group : header_group::header;
            const int first = h ? h->first_word : -1;
            const int last = h ? h->last_word : -1;
            if (group == header_group::checksum) {
                tree.add(-1, text, first, last);
                continue;
            }
            // A reference to the group's node index, so that a node made here is remembered for
            // the group's later lines.
            int& parent = group == header_group::header ? header : mailboxes;
            if (parent < 0) {
                parent = group == header_group::header
                             ? tree.add(-1, "Header", 0, SII_WORD_FIRST_CATEGORY - 1, true)
                             : tree.add(-1, "Mailboxes", SII_WORD_BOOTSTRAP_RX_OFFSET,
                                        SII_WORD_MAILBOX_PROTOCOLS, true);
            }
            tree.add(parent, text, first, last);
            continue;
        }
        // Pops every open line indented as deep as or deeper than this one, so the line hangs
        // under the nearest shallower line. The section title at the bottom of the stack (indent
        // 0) is never popped.
        while (open.size() > 1 && open.back().first >= indent)
            open.pop_back();
        int first = -1, last = -1;
        // A category's title: the categories come in the decoded list's order.
        if (in_categories && open.size() == 1 &&
            category < inspection.decoded.categories.size()) {
            const sii_decoded_category& c = inspection.decoded.categories[category++];
            first = static_cast<int>(c.word_offset);
            last = static_cast<int>(c.word_offset + 1 + c.words);
        }
        open.push_back({indent, tree.add(open.back().second, text, first, last)});
    }
    return tree.take();
}

// Needs `regions` in word order and without overlaps, as workbench_regions makes them. Example:
// regions 0..0x3F and 0x40..0x4B. Byte 0x90 is word 0x48; no region starts after it, so the
// candidate is the second one, which holds it, giving index 1. Byte 0x9A is word 0x4D, past 0x4B,
// giving nothing.
std::optional<size_t> inspect_region_at_byte(const std::vector<workbench_region>& regions,
                                             size_t byte) {
    const size_t word = byte / 2;
    // Regions come in word order: the last one starting at or before the word.
    const auto after = std::upper_bound(
        regions.begin(), regions.end(), word,
        [](size_t w, const workbench_region& r) { return w < r.first_word; });
    if (after == regions.begin())
        return std::nullopt;
    const auto found = std::prev(after);
    if (word > found->last_word)
        return std::nullopt;
    return static_cast<size_t>(found - regions.begin());
}

// Rounds up, so a partial last line counts: 130 bytes give 9 lines.
size_t inspect_hex_line_count(size_t image_bytes) {
    return (image_bytes + INSPECT_HEX_LINE_BYTES - 1) / INSPECT_HEX_LINE_BYTES;
}

// Layout of a line: the word address in hex from column 0, the hex bytes from column 6 at three
// characters each with one extra space after the eighth byte, two spaces, then the text bytes from
// column 56. Each cell records both columns, so a view can colour or select a byte in either part.
inspect_hex_line inspect_hex_line_at(const std::vector<uint8_t>& bytes,
                                     const std::vector<workbench_region>& regions, size_t line,
                                     const std::vector<uint8_t>* other) {
    inspect_hex_line out;
    const size_t first = line * INSPECT_HEX_LINE_BYTES;
    if (first >= bytes.size())
        return out;
    const size_t count = std::min(INSPECT_HEX_LINE_BYTES, bytes.size() - first);
    constexpr size_t text_start = 6 + INSPECT_HEX_LINE_BYTES * 3 + 2;
    // The line is sized to end after its last text byte, so a short last line is shorter than
    // INSPECT_HEX_COLUMNS.
    out.text.assign(text_start + count, ' ');
    char address[20];
    std::snprintf(address, sizeof address, "%04zX", first / 2);
    out.text.replace(0, 4, address);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        const size_t b = first + i;
        const uint8_t value = bytes[b];
        inspect_hex_cell cell;
        cell.byte = b;
        // Bytes 8..15 sit one column further right because of the gap in the middle: byte 8 starts
        // at column 6 + 24 + 1 = 31.
        cell.column = 6 + i * 3 + (i >= INSPECT_HEX_LINE_BYTES / 2 ? 1 : 0);
        cell.text_column = text_start + i;
        const auto region = inspect_region_at_byte(regions, b);
        cell.background = region ? inspect_region_colour(regions[*region].category) : 0xFFFFFF;
        // Where the other image is shorter, every byte past its end counts as differing.
        cell.differs = other && (b >= other->size() || (*other)[b] != value);
        out.text[cell.column] = digits[value >> 4];
        out.text[cell.column + 1] = digits[value & 0x0F];
        // Only printable ASCII (0x20..0x7E) is shown as itself; every other value shows as a dot.
        out.text[cell.text_column] = value >= 0x20 && value < 0x7F ? static_cast<char>(value) : '.';
        out.cells.push_back(cell);
    }
    return out;
}

// Maps each region's words to pixels in proportion. Each segment starts no earlier than the
// previous one ended, is at least one pixel wide and is cut at `width`, so segments never overlap.
// Example: width 100 and 512 words; header words 0..63 give pixels 0..12. A one-word region at 64
// would give 12..12, so it is widened to 12..13.
std::vector<inspect_bar_segment> inspect_bar_segments(const std::vector<workbench_region>& regions,
                                                      size_t words, int width) {
    std::vector<inspect_bar_segment> segments;
    // No words or no width gives no segments; this also keeps x_of from dividing by zero.
    if (words == 0 || width <= 0)
        return segments;
    const auto x_of = [&](size_t word) {
        return static_cast<int>(static_cast<double>(width) * static_cast<double>(word) /
                                static_cast<double>(words));
    };
    int end = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const workbench_region& r = regions[i];
        // Once the bar is full, later regions get no segment, so there can be fewer segments than
        // regions. `region` keeps the index back into `regions`.
        if (end >= width)
            break;
        inspect_bar_segment s;
        s.x0 = std::max(x_of(r.first_word), end);
        s.x1 = std::min(std::max(x_of(static_cast<size_t>(r.last_word) + 1), s.x0 + 1), width);
        s.colour = inspect_region_colour(r.category);
        s.label = r.label;
        s.region = i;
        end = s.x1;
        segments.push_back(std::move(s));
    }
    return segments;
}

// Segments do not overlap, so at most one holds `x`. A pixel at or past the last segment's end
// gives nothing.
std::optional<size_t> inspect_bar_region_at(const std::vector<inspect_bar_segment>& segments,
                                            int x) {
    for (const inspect_bar_segment& s : segments) {
        if (x >= s.x0 && x < s.x1)
            return s.region;
    }
    return std::nullopt;
}
