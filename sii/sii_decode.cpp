// Decoding of the SII header and categories, every read bounded by the category's data.
#include "sii_decode.h"

#include <span>

#include "sii_categories.h"
#include "sii_category_types.h"
#include "sii_hex_text.h"

namespace {

// Little-endian reads from a category's data; the callers check the length first.
uint16_t u16(std::span<const uint8_t> data, size_t at) {
    // Reads the low byte first: bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
}
uint32_t u32(std::span<const uint8_t> data, size_t at) {
    // Reads two little-endian words, the lower one first.
    return u16(data, at) | (static_cast<uint32_t>(u16(data, at + 2)) << 16);
}

// Collects problems about one category, each prefixed with which category and where.
class category_problems {
  public:
    // Builds the prefix once, the category name and "category at word" with its word address, and
    // puts it in front of each problem.
    category_problems(std::vector<std::string>& problems, const sii_decoded_category& category)
        : problems_(problems),
          where_(std::string(sii_category_name(category.type)) + " category at word " +
                 sii_hex_text(category.word_offset, 4)) {}

    void add(const std::string& what) { problems_.push_back(where_ + ": " + what); }

    // A string index must be 0 (none) or inside the table.
    void check_string(const char* field, uint8_t index, size_t strings) {
        // Indices are 1-based, so an index equal to the count is the last string, and 0 passes as
        // none.
        if (index > strings)
            add(std::string(field) + " " + std::to_string(index) + " is past the string table of " +
                std::to_string(strings) + " strings");
    }

  private:
    std::vector<std::string>& problems_;
    std::string where_;
};

// Byte 0 is the string count; each string is then a length byte followed by that many bytes.
// Strings read before a problem are kept.
void decode_strings(std::span<const uint8_t> data, std::vector<std::string>& strings,
                    category_problems& problems) {
    if (data.empty()) {
        problems.add("no string count");
        return;
    }
    const size_t count = data[0];
    size_t at = 1;
    for (size_t i = 0; i < count; ++i) {
        // Both the length byte and the text it announces must lie inside the data: at 10 with
        // length 5 needs at least 16 bytes.
        if (at >= data.size() || at + 1 + data[at] > data.size()) {
            problems.add("string " + std::to_string(i + 1) + " of " + std::to_string(count) +
                         " runs past the category's end");
            return;
        }
        const size_t length = data[at];
        strings.emplace_back(reinterpret_cast<const char*>(data.data() + at + 1), length);
        at += 1 + length;
    }
}

void decode_general(std::span<const uint8_t> data, sii_decoded_category& category,
                    category_problems& problems) {
    // Data too short for the fixed 32-byte record is kept raw, and `decoded` stays false.
    if (data.size() < SII_GENERAL_BYTES) {
        problems.add(std::to_string(data.size()) + " bytes, " + std::to_string(SII_GENERAL_BYTES) +
                     " expected");
        category.raw.assign(data.begin(), data.end());
        return;
    }
    sii_general g;
    g.group_idx = data[0];
    g.img_idx = data[1];
    g.order_idx = data[2];
    g.name_idx = data[3];
    g.coe_details = data[5];
    g.foe_details = data[6];
    g.eoe_details = data[7];
    g.soe_channels = data[8];
    g.ds402_channels = data[9];
    g.sysman_class = data[10];
    g.flags = data[11];
    // Read as signed, so 0xFFF6 becomes -10.
    g.current_on_ebus = static_cast<int16_t>(u16(data, 12));
    g.physical_port = u16(data, 16);
    g.physical_memory_address = u16(data, 18);
    category.general = g;
    category.decoded = true;
}

void decode_sync_managers(std::span<const uint8_t> data, sii_decoded_category& category,
                          category_problems& problems) {
    size_t at = 0;
    // Decodes whole 8-byte records only. 20 bytes give 2 sync managers and 4 bytes left over,
    // which are kept raw with a problem.
    for (; at + SII_SYNC_MANAGER_BYTES <= data.size(); at += SII_SYNC_MANAGER_BYTES) {
        sii_sync_manager sm;
        sm.start_address = u16(data, at);
        sm.length = u16(data, at + 2);
        sm.control = data[at + 4];
        sm.status = data[at + 5];
        sm.enable = data[at + 6];
        sm.type = data[at + 7];
        category.sync_managers.push_back(sm);
    }
    if (at < data.size()) {
        problems.add(std::to_string(data.size() - at) + " bytes left over after " +
                     std::to_string(category.sync_managers.size()) + " sync managers of " +
                     std::to_string(SII_SYNC_MANAGER_BYTES) + " bytes");
        category.raw.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
    }
    // `decoded` is set even with a remainder, since the whole records were decoded.
    category.decoded = true;
}

void decode_pdos(std::span<const uint8_t> data, sii_decoded_category& category,
                 category_problems& problems) {
    // Set first so it holds on each early return below.
    category.decoded = true;
    size_t at = 0;
    // Each PDO is an 8-byte header followed by n_entry entries of 8 bytes, so a PDO with 2 entries
    // takes 24 bytes.
    while (at < data.size()) {
        if (at + SII_PDO_HEADER_BYTES > data.size()) {
            problems.add(std::to_string(data.size() - at) + " bytes at byte " + std::to_string(at) +
                         " are too short for a PDO");
            category.raw.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
            return;
        }
        sii_pdo pdo;
        pdo.index = u16(data, at);
        pdo.n_entry = data[at + 2];
        pdo.sync_m = data[at + 3];
        pdo.synchronization = data[at + 4];
        pdo.name_idx = data[at + 5];
        pdo.flags = u16(data, at + 6);
        at += SII_PDO_HEADER_BYTES;
        for (size_t i = 0; i < pdo.n_entry; ++i) {
            // When the data runs out, the PDO keeps the entries read so far and the remaining
            // bytes are kept raw.
            if (at + SII_PDO_ENTRY_BYTES > data.size()) {
                problems.add("PDO " + sii_hex_text(pdo.index, 4) + " declares " +
                             std::to_string(pdo.n_entry) + " entries, only " + std::to_string(i) +
                             " fit in the category");
                category.raw.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
                category.pdos.push_back(std::move(pdo));
                return;
            }
            sii_pdo_entry entry;
            entry.index = u16(data, at);
            entry.subindex = data[at + 2];
            entry.name_idx = data[at + 3];
            entry.data_type = data[at + 4];
            entry.bit_len = data[at + 5];
            entry.flags = u16(data, at + 6);
            pdo.entries.push_back(entry);
            at += SII_PDO_ENTRY_BYTES;
        }
        category.pdos.push_back(std::move(pdo));
    }
}

// Whole modes are decoded; a remainder shorter than a mode is kept raw, not judged.
void decode_dc(std::span<const uint8_t> data, sii_decoded_category& category) {
    // Decodes whole 24-byte modes: 50 bytes give 2 modes and 2 raw bytes.
    size_t at = 0;
    for (; at + SII_DC_MODE_BYTES <= data.size(); at += SII_DC_MODE_BYTES) {
        sii_dc_mode mode;
        mode.cycle_time_0 = u32(data, at);
        mode.shift_time_0 = u32(data, at + 4);
        mode.shift_time_1 = u32(data, at + 8);
        mode.sync1_cycle_factor = static_cast<int16_t>(u16(data, at + 12));
        mode.assign_activate = u16(data, at + 14);
        mode.sync0_cycle_factor = static_cast<int16_t>(u16(data, at + 16));
        mode.name_idx = data[at + 18];
        mode.desc_idx = data[at + 19];
        category.dc_modes.push_back(mode);
    }
    // Assigned even when nothing is left over, which leaves `raw` empty.
    category.raw.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
    category.decoded = true;
}

// Every string index of the decoded categories, checked once the table is known.
void check_string_indices(const sii_decoded_category& category, size_t strings,
                          category_problems& problems) {
    // Only a decoded general record has its indices checked; a general category that was too short
    // has none to check.
    if (category.general) {
        const sii_general& g = *category.general;
        problems.check_string("group_idx", g.group_idx, strings);
        problems.check_string("image_idx", g.img_idx, strings);
        problems.check_string("order_idx", g.order_idx, strings);
        problems.check_string("name_idx", g.name_idx, strings);
    }
    for (const sii_pdo& pdo : category.pdos) {
        // The field names carry the PDO and entry indices, so problems from different PDOs can be
        // told apart.
        problems.check_string(("PDO " + sii_hex_text(pdo.index, 4) + " name_idx").c_str(),
                              pdo.name_idx, strings);
        for (const sii_pdo_entry& entry : pdo.entries) {
            const std::string field = "entry " + sii_hex_text(entry.index, 4) + ":" +
                                      sii_hex_text(entry.subindex, 2).substr(2) + " name_idx";
            problems.check_string(field.c_str(), entry.name_idx, strings);
        }
    }
    for (const sii_dc_mode& mode : category.dc_modes) {
        problems.check_string("DC mode name_idx", mode.name_idx, strings);
        problems.check_string("DC mode desc_idx", mode.desc_idx, strings);
    }
}

void decode_header(const sii_image& image, sii_decoded& out) {
    // The checksum is read apart from the header. An image that holds words 0-7 but not the full
    // header still gets a checksum verdict.
    out.header = sii_read_header(image);
    out.checksum = sii_header_checksum(image);
    if (!out.header)
        out.problems.push_back("image of " + std::to_string(image.byte_count()) +
                               " bytes is shorter than the " + std::to_string(SII_HEADER_BYTES) +
                               "-byte SII header");
    if (out.checksum && !out.checksum->ok)
        out.problems.push_back("header checksum (word 0x0007) is " +
                               sii_hex_text(out.checksum->stored, 2) + ", words 0-6 give " +
                               sii_hex_text(out.checksum->computed, 2));
    if (out.header) {
        // Only with a header is the Size word at 0x3E known; sii_eeprom_bytes turns it into the
        // EEPROM size to compare against.
        const uint32_t eeprom = sii_eeprom_bytes(out.header->size_word);
        if (image.byte_count() > eeprom)
            out.problems.push_back("image of " + std::to_string(image.byte_count()) +
                                   " bytes is larger than the EEPROM of " + std::to_string(eeprom) +
                                   " bytes that its Size word (word "
                                   "0x003E = " +
                                   std::to_string(out.header->size_word) + ") gives");
    }
}

}  // namespace

std::optional<std::string> sii_decoded::string_at(uint32_t index) const {
    // Indices are 1-based: index 1 gives strings[0], while 0 and indices past the table give
    // nothing.
    if (index == 0 || index > strings.size())
        return std::nullopt;
    return strings[index - 1];
}

sii_decoded sii_decode(const sii_image& image) {
    sii_decoded out;
    out.image_bytes = image.byte_count();
    decode_header(image, out);
    if (!out.header)
        return out;  // without a header there is no category list to speak of
    const sii_category_list list = sii_walk_categories(image);
    out.list_ended = list.ended;
    bool have_strings = false;
    for (const sii_category& found : list.categories) {
        sii_decoded_category category;
        category.type = found.type;
        category.word_offset = found.word_offset;
        category.words = found.words;
        // This category's problems go straight into out.problems, in category order.
        category_problems problems(out.problems, category);
        if (found.cut_off) {
            // Reported by the walk; its partial data is kept as it is.
            category.raw.assign(found.data.begin(), found.data.end());
            out.categories.push_back(std::move(category));
            continue;
        }
        switch (found.type) {
            case SII_CATEGORY_STRINGS:
                // Only the first string table is decoded; any later one is kept raw and undecoded.
                if (!have_strings) {
                    decode_strings(found.data, out.strings, problems);
                    have_strings = true;
                    // Marked decoded even when decode_strings reported a problem, because the
                    // strings read so far are kept.
                    category.decoded = true;
                } else {
                    problems.add("a second string table, not used");
                    category.raw.assign(found.data.begin(), found.data.end());
                }
                break;
            case SII_CATEGORY_GENERAL:
                decode_general(found.data, category, problems);
                break;
            case SII_CATEGORY_FMMU:
                // FMMU bytes are copied as they are, with no length check, so this category is
                // always decoded.
                category.fmmus.assign(found.data.begin(), found.data.end());
                category.decoded = true;
                break;
            case SII_CATEGORY_SYNC_MANAGER:
                decode_sync_managers(found.data, category, problems);
                break;
            case SII_CATEGORY_TXPDO:
            case SII_CATEGORY_RXPDO:
                decode_pdos(found.data, category, problems);
                break;
            case SII_CATEGORY_DC:
                decode_dc(found.data, category);
                break;
            // Types without a decoder, vendor types included, are kept raw and undecoded.
            default:
                category.raw.assign(found.data.begin(), found.data.end());
                break;
        }
        out.categories.push_back(std::move(category));
    }
    // Runs after all categories, so a string table that comes after the general or PDO categories
    // still counts.
    for (const auto& category : out.categories) {
        category_problems problems(out.problems, category);
        check_string_indices(category, out.strings.size(), problems);
    }
    // Problems from the walk itself come last, after those of each category.
    out.problems.insert(out.problems.end(), list.problems.begin(), list.problems.end());
    return out;
}

const char* sii_fmmu_usage_name(uint8_t usage) {
    switch (usage) {
        case 0:
            return "unused";
        case 1:
            return "outputs";
        case 2:
            return "inputs";
        case 3:
            return "sync manager status";
        default:
            return "unknown";
    }
}

const char* sii_sync_manager_type_name(uint8_t type) {
    switch (type) {
        case 0:
            return "unused";
        case 1:
            return "mailbox out";
        case 2:
            return "mailbox in";
        case 3:
            return "outputs";
        case 4:
            return "inputs";
        default:
            return "unknown";
    }
}

const char* sii_data_type_name(uint8_t data_type) {
    static constexpr const char* bits[] = {"BIT1", "BIT2", "BIT3", "BIT4",
                                           "BIT5", "BIT6", "BIT7", "BIT8"};
    if (data_type >= 0x30 && data_type <= 0x37)
        return bits[data_type - 0x30];
    switch (data_type) {
        case 0x01:
            return "BOOL";
        case 0x02:
            return "SINT";
        case 0x03:
            return "INT";
        case 0x04:
            return "DINT";
        case 0x05:
            return "USINT";
        case 0x06:
            return "UINT";
        case 0x07:
            return "UDINT";
        case 0x08:
            return "REAL";
        case 0x11:
            return "LREAL";
        case 0x15:
            return "LINT";
        case 0x1B:
            return "ULINT";
        default:
            return nullptr;
    }
}
