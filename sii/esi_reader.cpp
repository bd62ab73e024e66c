// The ESI reader: walks the XML with pugixml and fills the device model, field by field.
#include "esi_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <pugixml.hpp>

#include "checked_file.h"
#include "esi_number.h"
#include "sii_category_types.h"
#include "sii_decode.h"

namespace {

// An SII string is a length byte and its characters.
constexpr size_t SII_STRING_BYTES_MAX = 255;
// The longest ESI file read: far beyond any vendor's device description, short of memory trouble.
constexpr size_t ESI_FILE_BYTES_MAX = 64 * 1024 * 1024;
// When a PDO, entry, mode or device has several Name elements, the one whose LcId equals this
// value is chosen.
constexpr uint16_t LCID_ENGLISH_US = 1033;  // the `Name` preferred among several languages
constexpr int64_t PROFILE_DS402 = 402;      // `Profile/ProfileNo` of CiA 402 drives
constexpr size_t PHYSICAL_PORTS_MAX = 4;    // the general category's port word: a nibble each

// "Parent/Name[k]" for every element from the root; [k] counts from 1 and appears only where
// the element has a sibling of the same name.
std::string element_path(pugi::xml_node node) {
    std::string path;
    // The loop stops at the document node, which is not an element, so the path begins at the
    // root. For example, the second of two Device siblings gives
    // "EtherCATInfo/Descriptions/Devices/Device[2]".
    for (; node && node.type() == pugi::node_element; node = node.parent()) {
        std::string step = node.name();
        const pugi::xml_node parent = node.parent();
        int position = 0;
        int same_named = 0;
        // All siblings with the same name are counted, so a lone child gets no [k] and each of
        // several gets its place.
        for (pugi::xml_node sibling = parent.child(node.name()); sibling;
             sibling = sibling.next_sibling(node.name())) {
            ++same_named;
            if (sibling == node)
                position = same_named;
        }
        if (same_named > 1)
            step += "[" + std::to_string(position) + "]";
        path = path.empty() ? step : step + "/" + path;
    }
    return path;
}

std::string attribute_path(pugi::xml_node node, const char* attribute) {
    return element_path(node) + "@" + attribute;
}

// Reads one device, or the file's vendor; stops at the first fault, which it keeps in `error`.
class reader {
  public:
    // Only fail sets this; it is meaningful once read_file has returned false.
    esi_error error;

    // Checks run in a fixed order: the root name, Vendor and its Id, Descriptions, Devices, then
    // each Device in turn. The first fault returns at once and leaves `file` partly filled.
    bool read_file(const pugi::xml_document& document, esi_file& file) {
        const pugi::xml_node root = document.document_element();
        // A document without a root element gives a null node whose name is empty, so it fails
        // here as well, with an empty path.
        if (std::strcmp(root.name(), "EtherCATInfo") != 0)
            return fail(root ? element_path(root) : std::string(),
                        "not an ESI file: the root element is not EtherCATInfo");
        const pugi::xml_node vendor = root.child("Vendor");
        if (!vendor)
            return missing(root, "Vendor");
        int64_t vendor_id = 0;
        if (!child_number(vendor, "Id", 0, UINT32_MAX, vendor_id))
            return false;
        file.vendor_id = static_cast<uint32_t>(vendor_id);

        const pugi::xml_node descriptions = root.child("Descriptions");
        if (!descriptions)
            return missing(root, "Descriptions");
        const pugi::xml_node devices = descriptions.child("Devices");
        if (!devices)
            return missing(descriptions, "Devices");
        for (pugi::xml_node node : devices.children("Device")) {
            esi_device device;
            if (!read_device(node, device))
                return false;
            file.devices.push_back(std::move(device));
        }
        // A Devices element without any Device is refused, so every file that is read holds at
        // least one device.
        if (file.devices.empty())
            return missing(devices, "Device");
        // Modules are only counted for a note. An empty Modules element adds no note.
        if (const pugi::xml_node modules = descriptions.child("Modules")) {
            const size_t count = child_count(modules, "Module");
            if (count > 0)
                file.notes.push_back(
                    {element_path(modules),
                     std::to_string(count) +
                         (count == 1 ? " module and its PDOs are" : " modules and their PDOs are") +
                         " not stored in the SII image"});
        }
        return true;
    }

  private:
    static size_t child_count(pugi::xml_node parent, const char* name) {
        const auto children = parent.children(name);
        return static_cast<size_t>(std::distance(children.begin(), children.end()));
    }

    // Always returns false, so callers can return its result directly.
    bool fail(std::string path, std::string message) {
        error = {std::move(path), std::move(message)};
        return false;
    }

    bool missing(pugi::xml_node parent, const char* name) {
        return fail(element_path(parent), std::string("no ") + name + " element");
    }

    bool bad_number(std::string path, const char* text, int64_t min, int64_t max) {
        return fail(std::move(path), "\"" + std::string(text) + "\" is not a number from " +
                                         std::to_string(min) + " to " + std::to_string(max));
    }

    // child_value is the element's own text, so an empty element, or one holding only child
    // elements, reads as "" and fails as not a number.
    bool element_number(pugi::xml_node node, int64_t min, int64_t max, int64_t& value) {
        const auto parsed = esi_parse_number(node.child_value(), min, max);
        if (!parsed)
            return bad_number(element_path(node), node.child_value(), min, max);
        value = *parsed;
        return true;
    }

    bool child_number(pugi::xml_node parent, const char* name, int64_t min, int64_t max,
                      int64_t& value) {
        const pugi::xml_node node = parent.child(name);
        if (!node)
            return missing(parent, name);
        return element_number(node, min, max, value);
    }

    // An optional child: `value` stays as it is when the child is absent.
    bool optional_child_number(pugi::xml_node parent, const char* name, int64_t min, int64_t max,
                               int64_t& value) {
        // An absent child returns true without touching `value`; a child that is present but holds
        // a bad number fails.
        const pugi::xml_node node = parent.child(name);
        return !node || element_number(node, min, max, value);
    }

    bool attribute_number(pugi::xml_node node, const char* name, bool required, int64_t min,
                          int64_t max, int64_t& value) {
        // A missing attribute fails only when it is required; otherwise `value` keeps the caller's
        // default. A present attribute must parse within [min, max] either way.
        const pugi::xml_attribute attribute = node.attribute(name);
        if (!attribute) {
            if (required)
                return fail(element_path(node), std::string("no ") + name + " attribute");
            return true;
        }
        const auto parsed = esi_parse_number(attribute.value(), min, max);
        if (!parsed)
            return bad_number(attribute_path(node, name), attribute.value(), min, max);
        value = *parsed;
        return true;
    }

    bool attribute_boolean(pugi::xml_node node, const char* name, bool& value) {
        const pugi::xml_attribute attribute = node.attribute(name);
        // A missing attribute keeps the caller's default, which is false for every flag read
        // through here.
        if (!attribute)
            return true;
        const auto parsed = esi_parse_boolean(attribute.value());
        if (!parsed)
            return fail(attribute_path(node, name),
                        "\"" + std::string(attribute.value()) + "\" is not true, false, 1 or 0");
        value = *parsed;
        return true;
    }

    // Text that goes into the SII string table, which holds at most 255 bytes per string.
    bool sii_text(pugi::xml_node node, std::string& text) {
        text = node.child_value();
        // The limit counts bytes, so UTF-8 text of fewer than 255 characters can still exceed it.
        // The text is kept as written, without trimming.
        if (text.size() > SII_STRING_BYTES_MAX)
            return fail(element_path(node), "text of " + std::to_string(text.size()) +
                                                " bytes, longer than the 255 an SII string holds");
        return true;
    }

    // Of several `Name` children, the one with LcId 1033, else the first; none leaves `text`.
    bool localised_name(pugi::xml_node parent, std::string& text) {
        pugi::xml_node chosen = parent.child("Name");
        for (pugi::xml_node name : parent.children("Name")) {
            // A Name without an LcId gives "", which parses to nothing and is passed over. The
            // search stops at the first LcId of 1033.
            const auto lcid = esi_parse_number(name.attribute("LcId").value(), 0, UINT16_MAX);
            if (lcid && *lcid == LCID_ENGLISH_US) {
                chosen = name;
                break;
            }
        }
        // Having no Name at all is accepted here. read_device demands one for a device, while
        // PDOs, entries and DC modes may have none.
        return !chosen || sii_text(chosen, text);
    }

    bool read_device(pugi::xml_node node, esi_device& device) {
        device.path = element_path(node);
        const pugi::xml_node type = node.child("Type");
        if (!type)
            return missing(node, "Type");
        int64_t product_code = 0;
        int64_t revision = 0;
        // ProductCode and RevisionNo are required attributes of Type, each a 32-bit number. The
        // Type text becomes the device type and is held to the 255-byte limit.
        if (!attribute_number(type, "ProductCode", true, 0, UINT32_MAX, product_code) ||
            !attribute_number(type, "RevisionNo", true, 0, UINT32_MAX, revision) ||
            !sii_text(type, device.type))
            return false;
        device.product_code = static_cast<uint32_t>(product_code);
        device.revision = static_cast<uint32_t>(revision);
        if (!node.child("Name"))
            return missing(node, "Name");
        if (!localised_name(node, device.name))
            return false;
        if (const pugi::xml_node group = node.child("GroupType"))
            if (!sii_text(group, device.group_type))
                return false;
        if (const pugi::xml_node image = node.child("Image16x14"))
            if (!sii_text(image, device.image_name))
                return false;

        // Fmmu and Sm elements keep their document order in the vectors. Each Fmmu element must be
        // one of the three known texts, so an FMMU read here is never unused.
        for (pugi::xml_node fmmu : node.children("Fmmu")) {
            esi_fmmu_kind kind = esi_fmmu_kind::unused;
            if (!read_fmmu(fmmu, kind))
                return false;
            device.fmmus.push_back(kind);
        }
        for (pugi::xml_node sm : node.children("Sm")) {
            esi_sync_manager sync_manager;
            if (!read_sync_manager(sm, sync_manager))
                return false;
            device.sync_managers.push_back(sync_manager);
        }
        // TxPdo elements are read before RxPdo elements, and the first bad PDO stops both.
        if (!read_pdos(node, "TxPdo", device.tx_pdos) || !read_pdos(node, "RxPdo", device.rx_pdos))
            return false;
        if (const pugi::xml_node mailbox = node.child("Mailbox")) {
            // The mailbox is created before it is read, so a Mailbox element, even an empty one,
            // gives a mailbox whose flags stay false unless its children set them.
            device.mailbox.emplace();
            if (!read_mailbox(mailbox, *device.mailbox))
                return false;
        }
        if (const pugi::xml_node dc = node.child("Dc")) {
            // A Dc element without any OpMode leaves dc_modes empty, which the model takes as a
            // device without distributed clocks.
            for (pugi::xml_node mode : dc.children("OpMode")) {
                esi_dc_mode dc_mode;
                if (!read_dc_mode(mode, dc_mode))
                    return false;
                device.dc_modes.push_back(std::move(dc_mode));
            }
        }
        if (const pugi::xml_node electrical = node.child("Electrical")) {
            int64_t current = 0;
            // An Electrical element without EBusCurrent leaves 0. The range is that of int16, so
            // negative values are accepted.
            if (!optional_child_number(electrical, "EBusCurrent", INT16_MIN, INT16_MAX, current))
                return false;
            device.ebus_current_ma = static_cast<int16_t>(current);
        }
        if (const pugi::xml_node eeprom = node.child("Eeprom")) {
            device.eeprom.emplace();
            if (!read_eeprom(eeprom, *device.eeprom, device.notes))
                return false;
        }
        // read_profiles must run after the Mailbox has been read, because it fills the SoE channel
        // count only where the mailbox has SoE and no count of its own.
        if (!read_physics(node, device.physical_ports) || !read_identification(node, device) ||
            !read_profiles(node, device))
            return false;
        // Notes about left-out parts are added only after every other read of the device has
        // succeeded.
        note_left_out(node, device.notes);
        return true;
    }

    // `Physics`: one character per port from port 0, each a nibble of the general category's
    // physical port word (port 0 in the low nibble).
    bool read_physics(pugi::xml_node device, uint16_t& ports) {
        // Without a Physics attribute, `ports` keeps the caller's 0.
        const pugi::xml_attribute physics = device.attribute("Physics");
        if (!physics)
            return true;
        const std::string_view text = physics.value();
        // Only the length is checked here. An empty value passes and gives 0.
        if (text.size() > PHYSICAL_PORTS_MAX)
            return fail(attribute_path(device, "Physics"),
                        "\"" + std::string(text) + "\" names more than the 4 ports an SII holds");
        ports = 0;
        for (size_t port = 0; port < text.size(); ++port) {
            uint16_t code = 0;
            switch (text[port]) {
                case ' ':
                    code = 0x0;  // not used
                    break;
                case 'Y':
                    code = 0x1;  // MII (100BASE-TX)
                    break;
                case 'K':
                    code = 0x3;  // E-Bus (LVDS)
                    break;
                case 'H':
                    code = 0x4;  // MII with fast hot connect
                    break;
                default:
                    return fail(attribute_path(device, "Physics"),
                                "\"" + std::string(text) + "\": port " + std::to_string(port) +
                                    " is '" + std::string(1, text[port]) +
                                    "', not ' ', 'Y' (MII), 'K' (E-Bus) or 'H' (MII with fast "
                                    "hot connect)");
            }
            // For example, "YK" works out as follows: port 0 is 'Y', giving 0x1, and port 1 is
            // 'K', giving 0x3 shifted by 4, so ports becomes 0x0031.
            ports = static_cast<uint16_t>(ports | code << (4 * port));
        }
        return true;
    }

    // `Info/IdentificationReg134` (the identification value in the AL status code register) and
    // `Info/IdentificationAdo` (the register address that holds it).
    bool read_identification(pugi::xml_node device_node, esi_device& device) {
        const pugi::xml_node info = device_node.child("Info");
        if (!info)
            return true;
        // This element's text goes through esi_parse_boolean directly and accepts the same four
        // words as the boolean attributes.
        if (const pugi::xml_node reg134 = info.child("IdentificationReg134")) {
            const auto value = esi_parse_boolean(reg134.child_value());
            if (!value)
                return fail(element_path(reg134), "\"" + std::string(reg134.child_value()) +
                                                      "\" is not true, false, 1 or 0");
            device.ident_al_status = *value;
        }
        // Presence is checked first so that an absent element is not an error. child_number then
        // finds it again and parses it within 0 to 65535.
        if (info.child("IdentificationAdo")) {
            int64_t address = 0;
            if (!child_number(info, "IdentificationAdo", 0, UINT16_MAX, address))
                return false;
            device.ident_address = static_cast<uint16_t>(address);
        }
        return true;
    }

    // `Profile/ChannelCount`: the DS402 channels of profile 402; with SoE and another profile the
    // SoE channels, where the SoE element gives no count of its own.
    bool read_profiles(pugi::xml_node device_node, esi_device& device) {
        for (pugi::xml_node profile : device_node.children("Profile")) {
            int64_t number = 0;
            int64_t channels = 0;
            // Both children are optional. A missing ProfileNo leaves 0, so such a profile is never
            // taken as profile 402.
            if (!optional_child_number(profile, "ProfileNo", 0, UINT32_MAX, number) ||
                !optional_child_number(profile, "ChannelCount", 0, UINT8_MAX, channels))
                return false;
            // A profile without ChannelCount sets nothing, even when it is profile 402.
            if (!profile.child("ChannelCount"))
                continue;
            // A later 402 profile overwrites an earlier DS402 count. The SoE count comes only from
            // the first other profile with a count, since once it is set the test fails.
            if (number == PROFILE_DS402)
                device.ds402_channels = static_cast<uint8_t>(channels);
            else if (device.mailbox && device.mailbox->soe && !device.mailbox->soe_channels)
                device.mailbox->soe_channels = static_cast<uint8_t>(channels);
        }
        return true;
    }

    // What a user might expect in the image but an SII has no place for: said, not dropped.
    void note_left_out(pugi::xml_node device_node, std::vector<esi_note>& notes) {
        // A Slots element always gives a note with its Slot count, whatever that count is.
        if (const pugi::xml_node slots = device_node.child("Slots")) {
            const size_t count = child_count(slots, "Slot");
            notes.push_back({element_path(slots),
                             std::to_string(count) + (count == 1 ? " slot" : " slots") +
                                 " and the modules they take are not stored in the SII image"});
        }
        for (pugi::xml_node profile : device_node.children("Profile"))
            if (const pugi::xml_node dictionary = profile.child("Dictionary"))
                notes.push_back({element_path(dictionary),
                                 "the object dictionary is not stored in the SII image"});
        // pugixml gives a null node as the child of a null node, so a device without a Mailbox
        // simply skips this step.
        if (const pugi::xml_node coe = device_node.child("Mailbox").child("CoE")) {
            const size_t count = child_count(coe, "InitCmd");
            if (count > 0)
                notes.push_back({element_path(coe), std::to_string(count) +
                                                        " CoE start-up command" +
                                                        (count == 1 ? " is" : "s are") +
                                                        " not stored in the SII image"});
        }
    }

    bool read_fmmu(pugi::xml_node node, esi_fmmu_kind& kind) {
        // The text is compared exactly, without trimming, so white space around a word fails.
        const std::string_view text = node.child_value();
        if (text == "Outputs")
            kind = esi_fmmu_kind::outputs;
        else if (text == "Inputs")
            kind = esi_fmmu_kind::inputs;
        else if (text == "MBoxState")
            kind = esi_fmmu_kind::mailbox_state;
        else
            return fail(element_path(node),
                        "\"" + std::string(text) + "\" is not Outputs, Inputs or MBoxState");
        return true;
    }

    bool read_sync_manager(pugi::xml_node node, esi_sync_manager& sm) {
        const std::string_view text = node.child_value();
        if (text == "MBoxOut")
            sm.kind = esi_sm_kind::mailbox_out;
        else if (text == "MBoxIn")
            sm.kind = esi_sm_kind::mailbox_in;
        else if (text == "Outputs")
            sm.kind = esi_sm_kind::outputs;
        else if (text == "Inputs")
            sm.kind = esi_sm_kind::inputs;
        else
            return fail(element_path(node),
                        "\"" + std::string(text) + "\" is not MBoxOut, MBoxIn, Outputs or Inputs");
        int64_t start = 0;
        int64_t size = 0;
        int64_t control = 0;
        int64_t enable = 0;
        // StartAddress and ControlByte are required; DefaultSize and Enable are optional and
        // default to 0. For example, StartAddress="#x1000" ControlByte="#x26" Enable="1" gives
        // start 4096, control 38, enable 1 and size 0.
        if (!attribute_number(node, "StartAddress", true, 0, UINT16_MAX, start) ||
            !attribute_number(node, "DefaultSize", false, 0, UINT16_MAX, size) ||
            !attribute_number(node, "ControlByte", true, 0, UINT8_MAX, control) ||
            !attribute_number(node, "Enable", false, 0, UINT8_MAX, enable))
            return false;
        sm.start_address = static_cast<uint16_t>(start);
        sm.default_size = static_cast<uint16_t>(size);
        sm.control_byte = static_cast<uint8_t>(control);
        sm.enable = static_cast<uint8_t>(enable);
        return true;
    }

    bool read_pdos(pugi::xml_node device, const char* element, std::vector<esi_pdo>& pdos) {
        for (pugi::xml_node node : device.children(element)) {
            esi_pdo pdo;
            int64_t index = 0;
            // Index is required. Name, Fixed and Mandatory are optional, and both flags default to
            // false.
            if (!child_number(node, "Index", 0, UINT16_MAX, index) ||
                !localised_name(node, pdo.name) || !attribute_boolean(node, "Fixed", pdo.fixed) ||
                !attribute_boolean(node, "Mandatory", pdo.mandatory))
                return false;
            pdo.index = static_cast<uint16_t>(index);
            // Sm is checked for presence first and then read as required, so only a present but
            // bad value fails.
            if (node.attribute("Sm")) {
                int64_t sm = 0;
                if (!attribute_number(node, "Sm", true, 0, UINT8_MAX, sm))
                    return false;
                pdo.sync_manager = static_cast<uint8_t>(sm);
            }
            for (pugi::xml_node entry_node : node.children("Entry")) {
                esi_pdo_entry entry;
                if (!read_entry(entry_node, entry))
                    return false;
                pdo.entries.push_back(std::move(entry));
            }
            pdos.push_back(std::move(pdo));
        }
        return true;
    }

    bool read_entry(pugi::xml_node node, esi_pdo_entry& entry) {
        int64_t index = 0;
        int64_t subindex = 0;
        int64_t bit_length = 0;
        // Index and BitLen are required, and SubIndex defaults to 0. Name and DataType are
        // optional, which allows gap entries with index 0.
        if (!child_number(node, "Index", 0, UINT16_MAX, index) ||
            !optional_child_number(node, "SubIndex", 0, UINT8_MAX, subindex) ||
            !child_number(node, "BitLen", 0, UINT8_MAX, bit_length) ||
            !localised_name(node, entry.name))
            return false;
        entry.index = static_cast<uint16_t>(index);
        entry.subindex = static_cast<uint8_t>(subindex);
        entry.bit_length = static_cast<uint8_t>(bit_length);
        if (const pugi::xml_node data_type = node.child("DataType")) {
            // The DataType text must equal one of the decoder's names exactly.
            const auto code = pdo_data_type(data_type.child_value());
            if (!code)
                return fail(element_path(data_type), "\"" + std::string(data_type.child_value()) +
                                                         "\" is not a known PDO data type");
            entry.data_type = *code;
        }
        return true;
    }

    // The low byte of the CoE data type code of a PDO entry's `DataType`: the code whose name
    // the SII decoder gives, so that what is written here reads back under the same name.
    static std::optional<uint8_t> pdo_data_type(std::string_view name) {
        // Tries each byte code in order and returns the first whose decoder name equals the text.
        // Codes without a name (null) are passed over.
        for (int code = 0; code <= 0xFF; ++code) {
            const char* known = sii_data_type_name(static_cast<uint8_t>(code));
            if (known != nullptr && name == known)
                return static_cast<uint8_t>(code);
        }
        return std::nullopt;
    }

    bool read_mailbox(pugi::xml_node node, esi_mailbox& mailbox) {
        // Each protocol counts as present by its child element alone. The only attributes read are
        // DataLinkLayer, SoE's ChannelCount and the CoE attributes below.
        mailbox.aoe = static_cast<bool>(node.child("AoE"));
        mailbox.eoe = static_cast<bool>(node.child("EoE"));
        mailbox.foe = static_cast<bool>(node.child("FoE"));
        mailbox.soe = static_cast<bool>(node.child("SoE"));
        mailbox.voe = static_cast<bool>(node.child("VoE"));
        if (!attribute_boolean(node, "DataLinkLayer", mailbox.data_link_layer))
            return false;
        // A ChannelCount given on SoE here takes precedence over any Profile/ChannelCount, which
        // read_profiles handles later.
        if (const pugi::xml_node soe = node.child("SoE"); soe && soe.attribute("ChannelCount")) {
            int64_t channels = 0;
            if (!attribute_number(soe, "ChannelCount", true, 0, UINT8_MAX, channels))
                return false;
            mailbox.soe_channels = static_cast<uint8_t>(channels);
        }
        const pugi::xml_node coe = node.child("CoE");
        mailbox.coe = static_cast<bool>(coe);
        if (!coe)
            return true;
        // The && chain stops at the first bad attribute, and the flags after it stay false.
        return attribute_boolean(coe, "SdoInfo", mailbox.coe_sdo_info) &&
               attribute_boolean(coe, "PdoAssign", mailbox.coe_pdo_assign) &&
               attribute_boolean(coe, "PdoConfig", mailbox.coe_pdo_config) &&
               attribute_boolean(coe, "PdoUpload", mailbox.coe_pdo_upload) &&
               attribute_boolean(coe, "CompleteAccess", mailbox.coe_complete_access);
    }

    // A 32-bit time: unsigned, or a negative shift stored as its two's complement.
    bool time_child(pugi::xml_node parent, const char* name, uint32_t& value) {
        int64_t parsed = 0;
        // The range admits both INT32_MIN and UINT32_MAX. For example, a shift of -1000 is stored
        // as 0xFFFFFC18. An absent child gives 0, because `parsed` starts at 0 and is always
        // assigned.
        if (!optional_child_number(parent, name, INT32_MIN, UINT32_MAX, parsed))
            return false;
        value = static_cast<uint32_t>(parsed);
        return true;
    }

    bool cycle_factor(pugi::xml_node parent, const char* name, int16_t& factor) {
        const pugi::xml_node node = parent.child(name);
        int64_t value = 0;
        // A missing element, or a missing Factor attribute, gives a factor of 0.
        if (node && !attribute_number(node, "Factor", false, INT16_MIN, INT16_MAX, value))
            return false;
        factor = static_cast<int16_t>(value);
        return true;
    }

    bool read_dc_mode(pugi::xml_node node, esi_dc_mode& mode) {
        if (!localised_name(node, mode.name))
            return false;
        if (const pugi::xml_node desc = node.child("Desc"))
            if (!sii_text(desc, mode.description))
                return false;
        int64_t assign_activate = 0;
        // AssignActivate is the only required child of an OpMode.
        if (!child_number(node, "AssignActivate", 0, UINT16_MAX, assign_activate))
            return false;
        mode.assign_activate = static_cast<uint16_t>(assign_activate);
        // CycleTimeSync1 is still parsed, so a bad value fails the device even though the value is
        // not kept.
        uint32_t cycle_time1_unused = 0;  // the SII keeps only Sync1's factor
        // The first fault in this chain stops it, leaving the later fields unread.
        return time_child(node, "CycleTimeSync0", mode.cycle_time0) &&
               cycle_factor(node, "CycleTimeSync0", mode.cycle_factor0) &&
               time_child(node, "ShiftTimeSync0", mode.shift_time0) &&
               time_child(node, "CycleTimeSync1", cycle_time1_unused) &&
               cycle_factor(node, "CycleTimeSync1", mode.cycle_factor1) &&
               time_child(node, "ShiftTimeSync1", mode.shift_time1);
    }

    bool hex_child(pugi::xml_node node, std::vector<uint8_t>& bytes) {
        // Whatever `bytes` held before is replaced.
        auto parsed = esi_parse_hex_bytes(node.child_value());
        if (!parsed)
            return fail(element_path(node),
                        "\"" + std::string(node.child_value()) + "\" is not hex bytes");
        bytes = std::move(*parsed);
        return true;
    }

    bool read_eeprom(pugi::xml_node node, esi_eeprom& eeprom, std::vector<esi_note>& notes) {
        // `Data` is the whole content; `ByteSize`, where given too, the EEPROM it fills.
        if (const pugi::xml_node data = node.child("Data")) {
            eeprom.data.emplace();
            if (!hex_child(data, *eeprom.data))
                return false;
            for (const char* unused : {"ConfigData", "BootStrap", "Category"})
                if (const pugi::xml_node element = node.child(unused))
                    notes.push_back({element_path(element),
                                     "not used: Eeprom/Data gives the whole EEPROM content"});
        }
        // ByteSize is required when there is no Data. When Data is present, ByteSize is still read
        // if given. Either way it must be at least 1.
        if (!eeprom.data || node.child("ByteSize")) {
            int64_t byte_size = 0;
            if (!node.child("ByteSize"))
                return fail(element_path(node),
                            "no ByteSize element (nor a Data element with the whole content)");
            if (!child_number(node, "ByteSize", 1, std::numeric_limits<uint32_t>::max(), byte_size))
                return false;
            eeprom.byte_size = static_cast<uint32_t>(byte_size);
        }
        for (pugi::xml_node category : node.children("Category")) {
            esi_category vendor;
            vendor.path = element_path(category);
            int64_t type = 0;
            // CatNo must stay below SII_CATEGORY_END, so a vendor category can never take the end
            // marker's number. A Category without Data gets empty data.
            if (!child_number(category, "CatNo", 0, SII_CATEGORY_END - 1, type))
                return false;
            vendor.type = static_cast<uint16_t>(type);
            if (const pugi::xml_node data = category.child("Data"))
                if (!hex_child(data, vendor.data))
                    return false;
            eeprom.categories.push_back(std::move(vendor));
        }
        if (const pugi::xml_node config = node.child("ConfigData"))
            if (!hex_child(config, eeprom.config_data))
                return false;
        if (const pugi::xml_node bootstrap = node.child("BootStrap")) {
            const auto bytes = esi_parse_hex_bytes(bootstrap.child_value());
            // Exactly eight bytes are required; for example, "00108000 90108000" parses to 8
            // bytes, while 7 or 9 bytes fail.
            if (!bytes || bytes->size() != 8)
                return fail(element_path(bootstrap),
                            "\"" + std::string(bootstrap.child_value()) +
                                "\" is not 8 hex bytes (receive offset and size, send offset "
                                "and size)");
            eeprom.bootstrap.emplace();
            std::copy(bytes->begin(), bytes->end(), eeprom.bootstrap->begin());
        }
        return true;
    }
};

}  // namespace

std::string esi_error_text(const esi_error& error) {
    // An error without a path, such as an XML or file error, reads as the message alone.
    return error.path.empty() ? error.message : error.path + ": " + error.message;
}

esi_read_result esi_read_text(std::string_view xml) {
    esi_read_result result;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        // pugixml gives a byte offset; a user looks for a line and a column (both from 1).
        const size_t offset =
            std::min(static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0)), xml.size());
        const std::string_view before = xml.substr(0, offset);
        const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        const size_t line_start = before.rfind('\n');
        const size_t column =
            offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        result.error = {{},
                        std::string("not XML: ") + parsed.description() + " at line " +
                            std::to_string(line) + ", column " + std::to_string(column)};
        return result;
    }
    reader read;
    esi_file file;
    // The reader's error, with its element path, becomes the result's error, and the partly filled
    // file is dropped.
    if (!read.read_file(document, file)) {
        result.error = std::move(read.error);
        return result;
    }
    result.file = std::move(file);
    return result;
}

esi_read_result esi_read_file(const std::string& file_path) {
    // Through the checked open: a folder or an unreadable file is named with its reason (a
    // stream would throw on a folder's first read).
    std::string xml;
    bool truncated = false;
    std::string error;
    // At most the limit is read. A longer file is reported as too long rather than being parsed
    // cut short.
    if (!checked_read_file(file_path, ESI_FILE_BYTES_MAX, xml, truncated, error)) {
        esi_read_result result;
        result.error = {{}, std::move(error)};
        return result;
    }
    if (truncated) {
        esi_read_result result;
        result.error = {{},
                        "cannot read " + file_path + ": longer than " +
                            std::to_string(ESI_FILE_BYTES_MAX) + " bytes, too long for an ESI file"};
        return result;
    }
    return esi_read_text(xml);
}
