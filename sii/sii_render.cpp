// Text and JSON forms of a decoded SII image.
#include "sii_render.h"

#include <cstdio>

#include "sii_category_types.h"
#include "sii_hex_text.h"
#include "text_columns.h"

namespace {

using nlohmann::json;

// Strings from the image are shown quoted, with control and non-ASCII bytes escaped, so that an
// image cannot disturb the terminal.
std::string quoted(const std::string& text) {
    // Each byte is read as unsigned char so that bytes from 0x80 up compare as large values and
    // are escaped. For example, 0x0A becomes \x0A, 0xE9 becomes \xE9, and DEL (0x7F) is escaped as
    // well.
    std::string out = "\"";
    for (const unsigned char c : text) {
        // A quote or backslash in the text gets a backslash in front, so the closing quote can't
        // be mistaken.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // "\xHH" is four characters plus the terminating NUL, which fits in eight bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// An index and its string: `2 "Name"`, `0` for none, `7 (past the string table)`.
std::string indexed(const sii_decoded& decoded, uint8_t index) {
    // Index 0 means no string and is shown bare. Any other index is looked up with string_at. When
    // that gives nothing, the note replaces the text: with five strings, index 7 gives `7 (past
    // the string table)`.
    std::string out = std::to_string(index);
    if (index == 0)
        return out;
    const auto text = decoded.string_at(index);
    return text ? out + " " + quoted(*text) : out + " (past the string table)";
}

// JSON strings must be valid UTF-8: bytes outside ASCII are kept as Latin-1 characters.
std::string utf8_from_latin1(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        // ASCII bytes are already valid UTF-8 and are copied as they are.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Each byte from 0x80 up becomes a two-byte sequence. Because c >> 6 is 2 or 3, the
            // lead byte is 0xC2 or 0xC3. For example, 0xE9 gives 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Unlike indexed, index 0 gets no special case here: the result is whatever string_at gives, and
// null when it gives nothing.
json string_or_null(const sii_decoded& decoded, uint8_t index) {
    const auto text = decoded.string_at(index);
    return text ? json(utf8_from_latin1(*text)) : json(nullptr);
}

// Collects the whole listing in one string through field and line. take moves it out once
// everything has been written.
class text_writer {
  public:
    // A field: label padded to a column, then the value.
    void field(int indent, const std::string& label, const std::string& value) {
        // The indent comes first, so the label column is counted from the line's start.
        std::string line(static_cast<size_t>(indent), ' ');
        line += label;
        const size_t column = static_cast<size_t>(indent) + LABEL_WIDTH;
        // Pads to the value column at indent + 18, but always leaves at least one space. With
        // indent 4 and the 16-character "current on E-bus", the line grows from 20 to 22
        // characters. A 20-character label at indent 4 (24 characters) gets a single space
        // instead.
        line.resize(std::max(column, line.size() + 1), ' ');
        text_ += line + value + "\n";
    }
    // Rows laid out in columns, each a field labelled `label` and its number, from `first` on.
    void numbered_fields(int indent, const std::string& label, int first,
                         const std::vector<std::vector<std::string>>& rows) {
        // The rows are aligned against each other first, then each becomes one field, such as "SM
        // 0" or "SM 1". No rows means no lines.
        const std::vector<std::string> lines = text_columns(rows);
        for (size_t i = 0; i < lines.size(); ++i)
            field(indent, label + " " + std::to_string(first + static_cast<int>(i)), lines[i]);
    }
    // A line has no label column; it is only the indent and the text.
    void line(int indent, const std::string& text) {
        text_ += std::string(static_cast<size_t>(indent), ' ') + text + "\n";
    }
    std::string take() { return std::move(text_); }

  private:
    static constexpr size_t LABEL_WIDTH = 18;
    std::string text_;
};

// The offset is shown in hex with four digits and the size in decimal bytes.
std::string mailbox_text(uint16_t offset, uint16_t size) {
    return sii_hex_text(offset, 4) + ", " + std::to_string(size) + " bytes";
}

// Names come out in the table's order, separated by spaces. Bits not in the table are ignored, and
// no known bit gives "none". With the CoE and FoE bits set, the result is "CoE FoE".
std::string protocols_text(uint16_t protocols) {
    static constexpr struct {
        uint16_t bit;
        const char* name;
    } names[] = {{SII_MAILBOX_AOE, "AoE"}, {SII_MAILBOX_EOE, "EoE"}, {SII_MAILBOX_COE, "CoE"},
                 {SII_MAILBOX_FOE, "FoE"}, {SII_MAILBOX_SOE, "SoE"}, {SII_MAILBOX_VOE, "VoE"}};
    std::string out;
    for (const auto& n : names) {
        if (protocols & n.bit)
            out += (out.empty() ? "" : " ") + std::string(n.name);
    }
    return out.empty() ? "none" : out;
}

// A vendor-specific type, or one without a known name, also gets its number in hex, so that
// different such categories can be told apart.
std::string category_title(const sii_decoded_category& category) {
    std::string name = sii_category_name(category.type);
    if (category.type & SII_CATEGORY_VENDOR_SPECIFIC || name == "unknown")
        name += " (type " + sii_hex_text(category.type, 4) + ")";
    return name + " at word " + sii_hex_text(category.word_offset, 4) + ", " +
           std::to_string(category.words) + " words";
}

// Shows at most the first 32 bytes, two hex digits each; substr(2) drops the first two characters
// of sii_hex_text's output. The suffix gives the total byte count, not what remains: 40 bytes show
// 32 pairs, then " ... (40 bytes)".
std::string raw_text(const std::vector<uint8_t>& raw) {
    constexpr size_t shown_max = 32;  // bytes shown before the rest is summarised
    std::string out;
    for (size_t i = 0; i < raw.size() && i < shown_max; ++i)
        out += (i ? " " : "") + sii_hex_text(raw[i], 2).substr(2);
    if (raw.size() > shown_max)
        out += " ... (" + std::to_string(raw.size()) + " bytes)";
    return out;
}

// An index's string alone (`"Name"`), or nothing for index 0.
std::string name_of(const sii_decoded& decoded, uint8_t index) {
    if (index == 0)
        return {};
    return indexed(decoded, index).substr(std::to_string(index).size() + 1);
}

// The PDOs of a category: their titles in columns, and under each its entries in columns.
void write_pdos_text(text_writer& w, const sii_decoded& decoded, const std::vector<sii_pdo>& pdos) {
    // All titles are laid out together, so every PDO title lines up with the others. A row has a
    // fourth cell only when flags are nonzero; text_columns accepts rows of different lengths.
    std::vector<std::vector<std::string>> title_rows;
    for (const sii_pdo& pdo : pdos) {
        std::string title = "PDO " + sii_hex_text(pdo.index, 4);
        if (pdo.name_idx != 0)
            title += " " + name_of(decoded, pdo.name_idx);
        std::vector<std::string> row = {title, "SM " + std::to_string(pdo.sync_m),
                                        std::to_string(pdo.n_entry) + " entries"};
        if (pdo.flags)
            row.push_back("flags " + sii_hex_text(pdo.flags, 4));
        title_rows.push_back(std::move(row));
    }
    // titles has one line per PDO, in the same order, so titles[p] belongs to pdos[p].
    const std::vector<std::string> titles = text_columns(title_rows);
    text_column_layout entry_layout;
    entry_layout.right_aligned = {false, true};  // the bit lengths
    for (size_t p = 0; p < pdos.size(); ++p) {
        w.line(4, titles[p]);
        std::vector<std::vector<std::string>> entry_rows;
        for (const sii_pdo_entry& e : pdos[p].entries) {
            // The entry is shown as index:subindex in hex, with the subindex's two leading
            // characters dropped.
            std::vector<std::string> row = {
                sii_hex_text(e.index, 4) + ":" + sii_hex_text(e.subindex, 2).substr(2),
                std::to_string(e.bit_len) + " bit"};
            // A gap (index 0) has neither name nor type.
            if (e.index != 0) {
                // A data type without a name is shown as its number in hex.
                const char* type = sii_data_type_name(e.data_type);
                row.push_back(name_of(decoded, e.name_idx));
                row.push_back(type ? std::string("(") + type + ")"
                                   : "(type " + sii_hex_text(e.data_type, 2) + ")");
            } else if (e.name_idx != 0) {
                // A gap row carries a third cell only when it has a name, so gap rows have two or
                // three cells.
                row.push_back(name_of(decoded, e.name_idx));
            }
            entry_rows.push_back(std::move(row));
        }
        // Entries are aligned within one PDO only, so their columns can differ from one PDO to the
        // next.
        for (const std::string& line : text_columns(entry_rows, entry_layout))
            w.line(6, line);
    }
}

// Each section is written only when the category carries its data, since empty lists write
// nothing. The order is: title, strings, general fields, FMMUs, sync managers numbered from 0,
// PDOs, DC modes numbered from 1, then leftover bytes.
void write_category_text(text_writer& w, const sii_decoded& decoded,
                         const sii_decoded_category& category) {
    w.line(2, category_title(category));
    // Strings are numbered from 1 to match their indices, because index 0 means none.
    if (category.type == SII_CATEGORY_STRINGS && category.decoded) {
        for (size_t i = 0; i < decoded.strings.size(); ++i)
            w.field(4, std::to_string(i + 1), quoted(decoded.strings[i]));
    }
    if (category.general) {
        const sii_general& g = *category.general;
        w.field(4, "group", indexed(decoded, g.group_idx));
        w.field(4, "image", indexed(decoded, g.img_idx));
        w.field(4, "order", indexed(decoded, g.order_idx));
        w.field(4, "name", indexed(decoded, g.name_idx));
        w.field(4, "CoE details", sii_hex_text(g.coe_details, 2));
        w.field(4, "FoE details", sii_hex_text(g.foe_details, 2));
        w.field(4, "EoE details", sii_hex_text(g.eoe_details, 2));
        w.field(4, "SoE channels", std::to_string(g.soe_channels));
        w.field(4, "DS402 channels", std::to_string(g.ds402_channels));
        w.field(4, "Sysman class", std::to_string(g.sysman_class));
        w.field(4, "flags", sii_hex_text(g.flags, 2));
        w.field(4, "current on E-bus", std::to_string(g.current_on_ebus) + " mA");
        w.field(4, "physical port", sii_hex_text(g.physical_port, 4));
        w.field(4, "physical memory", sii_hex_text(g.physical_memory_address, 4));
    }
    // FMMUs are numbered from 0 in the order they were decoded.
    for (size_t i = 0; i < category.fmmus.size(); ++i)
        w.field(4, "FMMU " + std::to_string(i), sii_fmmu_usage_name(category.fmmus[i]));
    std::vector<std::vector<std::string>> sm_rows;
    for (const sii_sync_manager& sm : category.sync_managers) {
        sm_rows.push_back({"start " + sii_hex_text(sm.start_address, 4),
                           "length " + std::to_string(sm.length),
                           "control " + sii_hex_text(sm.control, 2),
                           "status " + sii_hex_text(sm.status, 2),
                           "enable " + sii_hex_text(sm.enable, 2),
                           sii_sync_manager_type_name(sm.type)});
    }
    w.numbered_fields(4, "SM", 0, sm_rows);
    write_pdos_text(w, decoded, category.pdos);
    std::vector<std::vector<std::string>> mode_rows;
    for (const sii_dc_mode& m : category.dc_modes) {
        mode_rows.push_back({"name " + indexed(decoded, m.name_idx),
                             "assign-activate " + sii_hex_text(m.assign_activate, 4),
                             "cycle time 0 " + std::to_string(m.cycle_time_0),
                             "shift time 0 " + std::to_string(m.shift_time_0),
                             "shift time 1 " + std::to_string(m.shift_time_1),
                             "sync 0 factor " + std::to_string(m.sync0_cycle_factor),
                             "sync 1 factor " + std::to_string(m.sync1_cycle_factor)});
    }
    w.numbered_fields(4, "mode", 1, mode_rows);
    // The bytes are labelled "rest" for a decoded category and "data" for one left undecoded.
    if (!category.raw.empty())
        w.field(4, category.decoded ? "rest" : "data", raw_text(category.raw));
}

// type, name, word_offset and words are always present. A decoded section is added only when the
// type matches and decoded is set, so an empty array there means decoded with no entries. The text
// form, by contrast, goes by which lists are non-empty.
json category_json(const sii_decoded& decoded, const sii_decoded_category& category) {
    json c = {{"type", category.type},
              {"name", sii_category_name(category.type)},
              {"word_offset", category.word_offset},
              {"words", category.words}};
    if (category.general) {
        const sii_general& g = *category.general;
        // Both the raw index and its resolved string are given, so a script can still see an index
        // that does not resolve.
        c["group_idx"] = g.group_idx;
        c["image_idx"] = g.img_idx;
        c["order_idx"] = g.order_idx;
        c["name_idx"] = g.name_idx;
        // An index that string_at cannot resolve gives null instead of a string.
        c["group"] = string_or_null(decoded, g.group_idx);
        c["image"] = string_or_null(decoded, g.img_idx);
        c["order"] = string_or_null(decoded, g.order_idx);
        c["device_name"] = string_or_null(decoded, g.name_idx);
        c["coe_details"] = g.coe_details;
        c["foe_details"] = g.foe_details;
        c["eoe_details"] = g.eoe_details;
        c["soe_channels"] = g.soe_channels;
        c["ds402_channels"] = g.ds402_channels;
        c["sysman_class"] = g.sysman_class;
        c["flags"] = g.flags;
        c["current_on_ebus"] = g.current_on_ebus;
        c["physical_port"] = g.physical_port;
        c["physical_memory_address"] = g.physical_memory_address;
    }
    if (category.type == SII_CATEGORY_FMMU && category.decoded) {
        json fmmus = json::array();
        for (const uint8_t usage : category.fmmus)
            fmmus.push_back({{"usage", usage}, {"usage_name", sii_fmmu_usage_name(usage)}});
        c["fmmus"] = fmmus;
    }
    if (category.type == SII_CATEGORY_SYNC_MANAGER && category.decoded) {
        json sms = json::array();
        for (const sii_sync_manager& sm : category.sync_managers)
            sms.push_back({{"start_address", sm.start_address},
                           {"length", sm.length},
                           {"control", sm.control},
                           {"status", sm.status},
                           {"enable", sm.enable},
                           {"type", sm.type},
                           {"type_name", sii_sync_manager_type_name(sm.type)}});
        c["sync_managers"] = sms;
    }
    if ((category.type == SII_CATEGORY_TXPDO || category.type == SII_CATEGORY_RXPDO) &&
        category.decoded) {
        json pdos = json::array();
        for (const sii_pdo& pdo : category.pdos) {
            json entries = json::array();
            for (const sii_pdo_entry& e : pdo.entries) {
                const char* type = sii_data_type_name(e.data_type);
                // Gap entries are kept with every field, unlike the text form, which drops their
                // type. An unknown data type gives a null name next to its number.
                entries.push_back({{"index", e.index},
                                   {"subindex", e.subindex},
                                   {"name_idx", e.name_idx},
                                   {"name", string_or_null(decoded, e.name_idx)},
                                   {"data_type", e.data_type},
                                   {"data_type_name", type ? json(type) : json(nullptr)},
                                   {"bit_len", e.bit_len},
                                   {"flags", e.flags}});
            }
            pdos.push_back({{"index", pdo.index},
                            {"n_entry", pdo.n_entry},
                            {"sync_m", pdo.sync_m},
                            {"synchronization", pdo.synchronization},
                            {"name_idx", pdo.name_idx},
                            {"name", string_or_null(decoded, pdo.name_idx)},
                            {"flags", pdo.flags},
                            {"entries", entries}});
        }
        c["pdos"] = pdos;
    }
    if (category.type == SII_CATEGORY_DC && category.decoded) {
        json modes = json::array();
        for (const sii_dc_mode& m : category.dc_modes)
            modes.push_back({{"cycle_time_0", m.cycle_time_0},
                             {"shift_time_0", m.shift_time_0},
                             {"shift_time_1", m.shift_time_1},
                             {"sync1_cycle_factor", m.sync1_cycle_factor},
                             {"assign_activate", m.assign_activate},
                             {"sync0_cycle_factor", m.sync0_cycle_factor},
                             {"name_idx", m.name_idx},
                             {"name", string_or_null(decoded, m.name_idx)},
                             {"desc_idx", m.desc_idx},
                             {"description", string_or_null(decoded, m.desc_idx)}});
        c["dc_modes"] = modes;
    }
    // The bytes become a JSON array of numbers, under the same "rest" or "data" key rule as the
    // text form.
    if (!category.raw.empty())
        c[category.decoded ? "rest" : "data"] = category.raw;
    return c;
}

}  // namespace

// Without a header, only the image size, the checksum (if any) and the problems are written; the
// Categories section needs the header.
std::string sii_render_text(const sii_decoded& decoded) {
    text_writer w;
    w.field(0, "Image", std::to_string(decoded.image_bytes) + " bytes");
    if (decoded.header) {
        const sii_header& h = *decoded.header;
        w.field(0, "Vendor ID", sii_hex_text(h.vendor_id, 8));
        w.field(0, "Product code", sii_hex_text(h.product_code, 8));
        w.field(0, "Revision", sii_hex_text(h.revision, 8));
        w.field(0, "Serial number", sii_hex_text(h.serial, 8));
        w.field(0, "Station alias", std::to_string(h.alias));
        // The byte count is derived from the size word by sii_eeprom_bytes, and the raw word is
        // shown beside it.
        w.field(0, "EEPROM size",
                std::to_string(sii_eeprom_bytes(h.size_word)) + " bytes (Size word " +
                    std::to_string(h.size_word) + ")");
        w.field(0, "SII version", std::to_string(h.version));
    }
    if (decoded.checksum) {
        const sii_checksum_verdict& c = *decoded.checksum;
        w.field(0, "Checksum",
                "stored " + sii_hex_text(c.stored, 2) + ", computed " +
                    sii_hex_text(c.computed, 2) + (c.ok ? ": right" : ": WRONG"));
    }
    if (decoded.header) {
        const sii_header& h = *decoded.header;
        w.field(0, "PDI control", sii_hex_text(h.pdi_control, 4));
        w.field(
            0, "PDI configuration",
            sii_hex_text(h.pdi_configuration, 4) + ", " + sii_hex_text(h.pdi_configuration_2, 4));
        // The value is shown in its stored units of 10 ns.
        w.field(0, "Sync impulse", std::to_string(h.sync_impulse_length) + " x 10 ns");
        w.field(0, "Bootstrap mailbox",
                "receive " + mailbox_text(h.bootstrap_rx_offset, h.bootstrap_rx_size) + "; send " +
                    mailbox_text(h.bootstrap_tx_offset, h.bootstrap_tx_size));
        w.field(0, "Standard mailbox",
                "receive " + mailbox_text(h.standard_rx_offset, h.standard_rx_size) + "; send " +
                    mailbox_text(h.standard_tx_offset, h.standard_tx_size));
        w.field(0, "Mailbox protocols", protocols_text(h.mailbox_protocols));
        // A blank line separates each section from the one before it.
        w.line(0, "");
        w.line(0, "Categories");
        for (const auto& category : decoded.categories)
            write_category_text(w, decoded, category);
        if (decoded.categories.empty())
            w.line(2, "none");
    }
    w.line(0, "");
    w.line(0, "Problems");
    // The Problems section is always written, even for an image without a header.
    for (const auto& problem : decoded.problems)
        w.line(2, problem);
    if (decoded.problems.empty())
        w.line(2, "none");
    return w.take();
}

// Header keys are present even without a header, holding null, so scripts find the same keys in
// every output. nlohmann::json objects keep their keys sorted, so the insertion order here does
// not show in the output.
json sii_render_json(const sii_decoded& decoded) {
    json out;
    // member is a pointer to a sii_header data member, so one lambda serves every header field.
    const auto header_field = [&](auto member) {
        return decoded.header ? json((*decoded.header).*member) : json(nullptr);
    };
    out["image_bytes"] = decoded.image_bytes;
    out["vendor_id"] = header_field(&sii_header::vendor_id);
    out["product_code"] = header_field(&sii_header::product_code);
    out["revision"] = header_field(&sii_header::revision);
    out["serial"] = header_field(&sii_header::serial);
    out["alias"] = header_field(&sii_header::alias);
    out["eeprom_bytes"] =
        decoded.header ? json(sii_eeprom_bytes(decoded.header->size_word)) : json(nullptr);
    out["size_word"] = header_field(&sii_header::size_word);
    out["version"] = header_field(&sii_header::version);
    out["pdi_control"] = header_field(&sii_header::pdi_control);
    out["pdi_configuration"] = header_field(&sii_header::pdi_configuration);
    out["sync_impulse_length"] = header_field(&sii_header::sync_impulse_length);
    out["pdi_configuration_2"] = header_field(&sii_header::pdi_configuration_2);
    if (decoded.header) {
        const sii_header& h = *decoded.header;
        out["mailbox"] = {{"bootstrap_rx_offset", h.bootstrap_rx_offset},
                          {"bootstrap_rx_size", h.bootstrap_rx_size},
                          {"bootstrap_tx_offset", h.bootstrap_tx_offset},
                          {"bootstrap_tx_size", h.bootstrap_tx_size},
                          {"standard_rx_offset", h.standard_rx_offset},
                          {"standard_rx_size", h.standard_rx_size},
                          {"standard_tx_offset", h.standard_tx_offset},
                          {"standard_tx_size", h.standard_tx_size},
                          {"protocols", h.mailbox_protocols}};
    } else {
        // Without a header, the whole mailbox object is null rather than a set of null fields.
        out["mailbox"] = nullptr;
    }
    if (decoded.checksum)
        out["checksum"] = {{"stored", decoded.checksum->stored},
                           {"computed", decoded.checksum->computed},
                           {"ok", decoded.checksum->ok}};
    else
        out["checksum"] = nullptr;
    json strings = json::array();
    for (const auto& s : decoded.strings)
        strings.push_back(utf8_from_latin1(s));
    out["strings"] = strings;
    json categories = json::array();
    for (const auto& category : decoded.categories)
        categories.push_back(category_json(decoded, category));
    out["categories"] = categories;
    // Passed through from decoding next to the problems.
    out["list_ended"] = decoded.list_ended;
    out["problems"] = decoded.problems;
    return out;
}
