// The SII builder: header words from the device's Eeprom, identity and mailboxes; then the
// categories (strings, general, FMMU, sync managers, TxPDO, RxPDO, DC), the end marker, 0xFF fill.
#include "esi_to_sii.h"

#include <algorithm>
#include <string>

#include "sii_category_types.h"
#include "sii_checksum.h"
#include "sii_image.h"

namespace {

constexpr size_t SII_SIZE_UNIT_BYTES = 128;  // the Size word counts EEPROM kilobits
constexpr size_t SII_STRINGS_MAX = 255;      // string indices are one byte, 0 meaning none
constexpr size_t SII_PDO_ENTRIES_MAX = 255;
constexpr uint16_t SII_VERSION = 1;

// General category: CoE details bits (byte 5).
constexpr uint8_t SII_COE_SDO = 1 << 0;
constexpr uint8_t SII_COE_SDO_INFO = 1 << 1;
constexpr uint8_t SII_COE_PDO_ASSIGN = 1 << 2;
constexpr uint8_t SII_COE_PDO_CONFIG = 1 << 3;
constexpr uint8_t SII_COE_UPLOAD_AT_STARTUP = 1 << 4;
constexpr uint8_t SII_COE_COMPLETE_ACCESS = 1 << 5;
constexpr uint8_t SII_FOE_ENABLED = 1 << 0;
constexpr uint8_t SII_EOE_ENABLED = 1 << 0;

// General category: flags (byte 11). The bits follow the public SII description of the general
// category (ETG.2010): bit 2 mailbox data link layer, bit 3 identification value in the AL status
// code register (0x0134), bit 4 identification through the register whose address is the
// physical memory address (bytes 18-19).
constexpr uint8_t SII_FLAG_MAILBOX_DATA_LINK_LAYER = 1 << 2;
constexpr uint8_t SII_FLAG_IDENT_AL_STATUS = 1 << 3;
constexpr uint8_t SII_FLAG_IDENT_PHYSICAL_MEMORY = 1 << 4;

// PDO flags word.
constexpr uint16_t SII_PDO_MANDATORY = 0x0001;
constexpr uint16_t SII_PDO_FIXED_CONTENT = 0x0010;
constexpr uint8_t SII_PDO_NO_SYNC_MANAGER = 0xFF;  // a PDO that no sync manager takes by default

void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void append_u16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void append_u32(std::vector<uint8_t>& bytes, uint32_t value) {
    append_u16(bytes, static_cast<uint16_t>(value));
    append_u16(bytes, static_cast<uint16_t>(value >> 16));
}

// The strings category's table: each distinct text once, numbered from 1; empty text is 0.
class string_table {
  public:
    uint8_t index_of(const std::string& text) {
        if (text.empty())
            return 0;
        const auto found = std::find(texts_.begin(), texts_.end(), text);
        if (found != texts_.end())
            return static_cast<uint8_t>(found - texts_.begin() + 1);
        texts_.push_back(text);
        // Past 255 the index no longer fits; the builder refuses the device before using it.
        return static_cast<uint8_t>(texts_.size());
    }

    size_t count() const { return texts_.size(); }

    // A count byte, then each string as a length byte and its bytes (the reader caps at 255).
    std::vector<uint8_t> category_data() const {
        std::vector<uint8_t> data{static_cast<uint8_t>(texts_.size())};
        for (const std::string& text : texts_) {
            data.push_back(static_cast<uint8_t>(text.size()));
            data.insert(data.end(), text.begin(), text.end());
        }
        return data;
    }

  private:
    std::vector<std::string> texts_;
};

// A category: type word, length word (in words), data padded to a whole word with 0.
void append_category(std::vector<uint8_t>& bytes, uint16_t type, std::vector<uint8_t> data) {
    if (data.size() % 2)
        data.push_back(0);
    append_u16(bytes, type);
    append_u16(bytes, static_cast<uint16_t>(data.size() / 2));
    bytes.insert(bytes.end(), data.begin(), data.end());
}

std::vector<uint8_t> general_data(const esi_device& device, string_table& strings) {
    std::vector<uint8_t> data(SII_GENERAL_BYTES, 0);
    const uint8_t group = strings.index_of(device.group_type);
    data[0] = group;
    data[1] = strings.index_of(device.image_name);
    data[2] = strings.index_of(device.type);
    data[3] = strings.index_of(device.name);
    if (device.mailbox) {
        const esi_mailbox& mailbox = *device.mailbox;
        if (mailbox.coe) {
            data[5] = SII_COE_SDO | (mailbox.coe_sdo_info ? SII_COE_SDO_INFO : 0) |
                      (mailbox.coe_pdo_assign ? SII_COE_PDO_ASSIGN : 0) |
                      (mailbox.coe_pdo_config ? SII_COE_PDO_CONFIG : 0) |
                      (mailbox.coe_pdo_upload ? SII_COE_UPLOAD_AT_STARTUP : 0) |
                      (mailbox.coe_complete_access ? SII_COE_COMPLETE_ACCESS : 0);
        }
        data[6] = mailbox.foe ? SII_FOE_ENABLED : 0;
        data[7] = mailbox.eoe ? SII_EOE_ENABLED : 0;
        data[8] = mailbox.soe_channels.value_or(0);
        if (mailbox.data_link_layer)
            data[11] |= SII_FLAG_MAILBOX_DATA_LINK_LAYER;
    }
    data[9] = device.ds402_channels;
    if (device.ident_al_status)
        data[11] |= SII_FLAG_IDENT_AL_STATUS;
    if (device.ident_address) {
        data[11] |= SII_FLAG_IDENT_PHYSICAL_MEMORY;
        put_u16(data, 18, *device.ident_address);
    }
    put_u16(data, 12, static_cast<uint16_t>(device.ebus_current_ma));
    data[14] = group;  // the group index again, where older masters look for it
    put_u16(data, 16, device.physical_ports);
    return data;
}

std::vector<uint8_t> pdo_data(const std::vector<esi_pdo>& pdos, string_table& strings) {
    std::vector<uint8_t> data;
    for (const esi_pdo& pdo : pdos) {
        append_u16(data, pdo.index);
        data.push_back(static_cast<uint8_t>(pdo.entries.size()));
        data.push_back(pdo.sync_manager.value_or(SII_PDO_NO_SYNC_MANAGER));
        data.push_back(0);  // synchronisation: none given in the ESI
        data.push_back(strings.index_of(pdo.name));
        append_u16(data, static_cast<uint16_t>((pdo.mandatory ? SII_PDO_MANDATORY : 0) |
                                               (pdo.fixed ? SII_PDO_FIXED_CONTENT : 0)));
        for (const esi_pdo_entry& entry : pdo.entries) {
            append_u16(data, entry.index);
            data.push_back(entry.subindex);
            data.push_back(strings.index_of(entry.name));
            data.push_back(entry.data_type);
            data.push_back(entry.bit_length);
            append_u16(data, 0);  // entry flags
        }
    }
    return data;
}

std::vector<uint8_t> dc_data(const std::vector<esi_dc_mode>& modes, string_table& strings) {
    std::vector<uint8_t> data;
    for (const esi_dc_mode& mode : modes) {
        append_u32(data, mode.cycle_time0);
        append_u32(data, mode.shift_time0);
        append_u32(data, mode.shift_time1);
        append_u16(data, static_cast<uint16_t>(mode.cycle_factor1));
        append_u16(data, mode.assign_activate);
        append_u16(data, static_cast<uint16_t>(mode.cycle_factor0));
        data.push_back(strings.index_of(mode.name));
        data.push_back(strings.index_of(mode.description));
        append_u32(data, 0);  // reserved
    }
    return data;
}

sii_build_result refuse(sii_build_fault fault, std::string path, std::string message) {
    sii_build_result result;
    result.fault = fault;
    result.error = {std::move(path), std::move(message)};
    return result;
}

// Words 0x00-0x3F; the image holds at least the header.
void write_header(sii_image& image, uint32_t vendor_id, const esi_device& device,
                  const esi_eeprom& eeprom) {
    const size_t config_bytes = std::min(eeprom.config_data.size(), SII_CHECKSUM_COVERED_BYTES);
    std::copy_n(eeprom.config_data.begin(), config_bytes, image.bytes.begin());  // the rest: 0
    image.set_dword(SII_WORD_VENDOR_ID, vendor_id);
    image.set_dword(SII_WORD_PRODUCT_CODE, device.product_code);
    image.set_dword(SII_WORD_REVISION, device.revision);
    if (eeprom.bootstrap)
        std::copy(eeprom.bootstrap->begin(), eeprom.bootstrap->end(),
                  image.bytes.begin() + 2 * SII_WORD_BOOTSTRAP_RX_OFFSET);
    // The standard mailboxes are the first MBoxOut (master to slave: the slave's receive
    // mailbox) and the first MBoxIn sync manager.
    const auto first_of = [&](esi_sm_kind kind) {
        return std::find_if(device.sync_managers.begin(), device.sync_managers.end(),
                            [kind](const esi_sync_manager& sm) { return sm.kind == kind; });
    };
    const auto rx = first_of(esi_sm_kind::mailbox_out);
    if (rx != device.sync_managers.end()) {
        image.set_word(SII_WORD_STANDARD_RX_OFFSET, rx->start_address);
        image.set_word(SII_WORD_STANDARD_RX_SIZE, rx->default_size);
    }
    const auto tx = first_of(esi_sm_kind::mailbox_in);
    if (tx != device.sync_managers.end()) {
        image.set_word(SII_WORD_STANDARD_TX_OFFSET, tx->start_address);
        image.set_word(SII_WORD_STANDARD_TX_SIZE, tx->default_size);
    }
    if (device.mailbox) {
        const esi_mailbox& m = *device.mailbox;
        image.set_word(
            SII_WORD_MAILBOX_PROTOCOLS,
            static_cast<uint16_t>((m.aoe ? SII_MAILBOX_AOE : 0) | (m.eoe ? SII_MAILBOX_EOE : 0) |
                                  (m.coe ? SII_MAILBOX_COE : 0) | (m.foe ? SII_MAILBOX_FOE : 0) |
                                  (m.soe ? SII_MAILBOX_SOE : 0) | (m.voe ? SII_MAILBOX_VOE : 0)));
    }
    image.set_word(SII_WORD_SIZE,
                   static_cast<uint16_t>(eeprom.byte_size / SII_SIZE_UNIT_BYTES - 1));
    image.set_word(SII_WORD_VERSION, SII_VERSION);
    sii_fix_checksum(image);  // over words 0-6 as just written
}

// `Eeprom/Data`: the maker's whole content, as it is; 0xFF fills it up to ByteSize where given.
sii_build_result build_from_data(const esi_device& device, const esi_eeprom& eeprom) {
    const std::vector<uint8_t>& data = *eeprom.data;
    const std::string data_path = device.path + "/Eeprom/Data";
    if (data.empty())
        return refuse(sii_build_fault::unconvertible, data_path, "no bytes");
    if (data.size() > SII_IMAGE_BYTES_MAX)
        return refuse(sii_build_fault::unconvertible, data_path,
                      std::to_string(data.size()) + " bytes, more than the 32768 an SII holds");
    if (eeprom.byte_size != 0 && data.size() > eeprom.byte_size)
        return refuse(sii_build_fault::too_large, device.path + "/Eeprom/ByteSize",
                      "Data holds " + std::to_string(data.size()) +
                          " bytes, more than the EEPROM's " + std::to_string(eeprom.byte_size));
    sii_build_result result;
    // An odd byte count ends in half a word: the other half is the erased state.
    const size_t bytes = std::max<size_t>(eeprom.byte_size, data.size() + data.size() % 2);
    result.image.bytes.assign(bytes, 0xFF);
    std::copy(data.begin(), data.end(), result.image.bytes.begin());
    return result;
}

// Categories the builder makes from the device's own elements: a vendor category of the same
// type would leave two in the image, and masters read only the first.
bool builder_makes(uint16_t type) {
    switch (type) {
        case SII_CATEGORY_STRINGS:
        case SII_CATEGORY_GENERAL:
        case SII_CATEGORY_FMMU:
        case SII_CATEGORY_SYNC_MANAGER:
        case SII_CATEGORY_TXPDO:
        case SII_CATEGORY_RXPDO:
        case SII_CATEGORY_DC:
            return true;
        default:
            return false;
    }
}

}  // namespace

sii_build_result sii_build_from_esi(uint32_t vendor_id, const esi_device& device) {
    if (!device.eeprom)
        return refuse(sii_build_fault::unconvertible, device.path,
                      "no Eeprom element: its ByteSize gives the size of the image");
    const esi_eeprom& eeprom = *device.eeprom;
    const std::string byte_size_path = device.path + "/Eeprom/ByteSize";
    if (eeprom.byte_size % SII_SIZE_UNIT_BYTES != 0 || eeprom.byte_size > SII_IMAGE_BYTES_MAX ||
        (eeprom.byte_size == 0 && !eeprom.data))
        return refuse(sii_build_fault::unconvertible, byte_size_path,
                      std::to_string(eeprom.byte_size) +
                          " is not a multiple of 128 up to 32768, as the SII Size word needs");
    if (eeprom.data)
        return build_from_data(device, eeprom);
    for (const esi_category& vendor : eeprom.categories)
        if (builder_makes(vendor.type))
            return refuse(sii_build_fault::unconvertible, vendor.path + "/CatNo",
                          "category " + std::to_string(vendor.type) +
                              " is made from the device's own elements; a second one would "
                              "hide or contradict it");
    for (const auto* pdos : {&device.tx_pdos, &device.rx_pdos})
        for (const esi_pdo& pdo : *pdos)
            if (pdo.entries.size() > SII_PDO_ENTRIES_MAX)
                return refuse(sii_build_fault::unconvertible, device.path,
                              "PDO " + std::to_string(pdo.index) + " has " +
                                  std::to_string(pdo.entries.size()) +
                                  " entries, more than the 255 an SII PDO can count");

    // The categories, in the order masters expect them; each fills the string table as it goes,
    // and the table itself goes first.
    string_table strings;
    std::vector<uint8_t> categories;
    append_category(categories, SII_CATEGORY_GENERAL, general_data(device, strings));
    if (!device.fmmus.empty()) {
        std::vector<uint8_t> data;
        for (const esi_fmmu_kind fmmu : device.fmmus)
            data.push_back(static_cast<uint8_t>(fmmu));  // an odd count is padded with 0: unused
        append_category(categories, SII_CATEGORY_FMMU, data);
    }
    if (!device.sync_managers.empty()) {
        std::vector<uint8_t> data;
        for (const esi_sync_manager& sm : device.sync_managers) {
            append_u16(data, sm.start_address);
            append_u16(data, sm.default_size);
            data.push_back(sm.control_byte);
            data.push_back(0);  // status byte: the slave's, not the ESI's
            data.push_back(sm.enable);
            data.push_back(static_cast<uint8_t>(sm.kind));
        }
        append_category(categories, SII_CATEGORY_SYNC_MANAGER, data);
    }
    if (!device.tx_pdos.empty())
        append_category(categories, SII_CATEGORY_TXPDO, pdo_data(device.tx_pdos, strings));
    if (!device.rx_pdos.empty())
        append_category(categories, SII_CATEGORY_RXPDO, pdo_data(device.rx_pdos, strings));
    if (!device.dc_modes.empty())
        append_category(categories, SII_CATEGORY_DC, dc_data(device.dc_modes, strings));
    // The maker's own categories last, in their order, before the end marker.
    for (const esi_category& vendor : eeprom.categories) {
        if (vendor.data.size() > SII_IMAGE_BYTES_MAX)
            return refuse(
                sii_build_fault::too_large, vendor.path + "/Data",
                std::to_string(vendor.data.size()) + " bytes, more than an SII image holds");
        append_category(categories, vendor.type, vendor.data);
    }
    if (strings.count() > SII_STRINGS_MAX)
        return refuse(sii_build_fault::unconvertible, device.path,
                      std::to_string(strings.count()) +
                          " distinct strings, more than the 255 an SII string table can number");

    std::vector<uint8_t> all;
    if (strings.count() > 0)
        append_category(all, SII_CATEGORY_STRINGS, strings.category_data());
    all.insert(all.end(), categories.begin(), categories.end());
    append_u16(all, SII_CATEGORY_END);

    const size_t image_bytes = SII_HEADER_BYTES + all.size();
    if (image_bytes > eeprom.byte_size)
        return refuse(sii_build_fault::too_large, byte_size_path,
                      "the image needs " + std::to_string(image_bytes) +
                          " bytes, more than the EEPROM's " + std::to_string(eeprom.byte_size));

    sii_build_result result;
    result.image.bytes.assign(eeprom.byte_size, 0xFF);
    std::fill_n(result.image.bytes.begin(), SII_HEADER_BYTES, 0);
    write_header(result.image, vendor_id, device, eeprom);
    std::copy(all.begin(), all.end(), result.image.bytes.begin() + SII_HEADER_BYTES);
    return result;
}
