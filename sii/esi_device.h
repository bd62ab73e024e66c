// The device model read from an ESI file: what the SII builder needs of one device, already typed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Kind of a sync manager, by the `Sm` element's text; the values are the SII sync manager
// category's type byte.
enum class esi_sm_kind : uint8_t {
    unused = 0,
    mailbox_out = 1,  // MBoxOut: master to slave (the standard receive mailbox)
    mailbox_in = 2,   // MBoxIn: slave to master (the standard send mailbox)
    outputs = 3,
    inputs = 4,
};

// Use of an FMMU, by the `Fmmu` element's text; the values are the SII FMMU category's bytes.
enum class esi_fmmu_kind : uint8_t {
    unused = 0,
    outputs = 1,
    inputs = 2,
    mailbox_state = 3,  // MBoxState
};

struct esi_sync_manager {
    uint16_t start_address = 0;
    uint16_t default_size = 0;  // 0 where the ESI gives none (process data: the master sizes it)
    uint8_t control_byte = 0;
    uint8_t enable = 0;  // the SII enable byte: bit 0 enable
    esi_sm_kind kind = esi_sm_kind::unused;
};

struct esi_pdo_entry {
    uint16_t index = 0;  // 0: a gap in the mapping, with no name and no data type
    uint8_t subindex = 0;
    uint8_t bit_length = 0;
    uint8_t data_type = 0;  // low byte of the CoE data type code
    std::string name;
};

struct esi_pdo {
    uint16_t index = 0;
    std::string name;
    std::optional<uint8_t> sync_manager;  // the `Sm` attribute: the sync manager it is assigned to
    bool fixed = false;
    bool mandatory = false;
    std::vector<esi_pdo_entry> entries;
};

// Mailbox protocols and their details, from the `Mailbox` element and its children.
struct esi_mailbox {
    bool aoe = false;
    bool eoe = false;
    bool coe = false;
    bool foe = false;
    bool soe = false;
    bool voe = false;
    // Attributes of `Mailbox/CoE`.
    bool coe_sdo_info = false;
    bool coe_pdo_assign = false;
    bool coe_pdo_config = false;
    bool coe_pdo_upload = false;
    bool coe_complete_access = false;
    bool data_link_layer = false;         // `Mailbox@DataLinkLayer`
    std::optional<uint8_t> soe_channels;  // `SoE@ChannelCount`
};

// One operation mode of `Dc/OpMode`.
struct esi_dc_mode {
    std::string name;
    std::string description;
    uint16_t assign_activate = 0;
    uint32_t cycle_time0 = 0;
    int16_t cycle_factor0 = 0;  // `CycleTimeSync0@Factor`
    uint32_t shift_time0 = 0;
    int16_t cycle_factor1 = 0;  // `CycleTimeSync1@Factor`
    uint32_t shift_time1 = 0;
};

// A vendor category of `Eeprom/Category`: appended as it is before the end marker.
struct esi_category {
    std::string path;   // element path, for messages about it
    uint16_t type = 0;  // `CatNo`
    std::vector<uint8_t> data;
};

struct esi_eeprom {
    uint32_t byte_size = 0;  // 0: no ByteSize (then `data` gives the whole content)
    std::vector<uint8_t> config_data;                 // the first header bytes, as many as given
    std::optional<std::array<uint8_t, 8>> bootstrap;  // receive offset/size, send offset/size
    std::optional<std::vector<uint8_t>> data;         // `Data`: the whole EEPROM content
    std::vector<esi_category> categories;
};

// Something of the ESI that the SII image knowingly leaves out, for a warning to the user.
struct esi_note {
    std::string path;
    std::string message;
};

struct esi_device {
    std::string path;  // element path of the `Device`, for messages about it
    uint32_t product_code = 0;
    uint32_t revision = 0;
    std::string type;  // the `Type` element's text: the order number
    std::string name;  // `Name` with LcId 1033, else the first
    std::string group_type;
    std::string image_name;  // `Image16x14`, where given
    std::vector<esi_fmmu_kind> fmmus;
    std::vector<esi_sync_manager> sync_managers;
    std::vector<esi_pdo> tx_pdos;
    std::vector<esi_pdo> rx_pdos;
    std::optional<esi_mailbox> mailbox;
    std::vector<esi_dc_mode> dc_modes;  // empty: the device has no distributed clocks
    int16_t ebus_current_ma = 0;        // `Electrical/EBusCurrent`; negative: the device feeds
    uint16_t physical_ports = 0;        // `Device@Physics`: one nibble per port, port 0 lowest
    bool ident_al_status = false;       // `Info/IdentificationReg134`
    std::optional<uint16_t> ident_address;  // `Info/IdentificationAdo`
    uint8_t ds402_channels = 0;             // `Profile/ChannelCount` of profile 402
    std::optional<esi_eeprom> eeprom;
    std::vector<esi_note> notes;  // what the image leaves out
};

struct esi_file {
    uint32_t vendor_id = 0;
    std::vector<esi_device> devices;
    std::vector<esi_note> notes;  // what no device's image holds (`Descriptions/Modules`)
};
