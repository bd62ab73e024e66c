// Decoding of a whole SII image: header, checksum, the category list and every known category
// (strings, general, FMMU, sync managers, TxPDO/RxPDO with entries, distributed clocks), names
// resolved through the string table, and every problem found, each naming what and where.
// Unknown and vendor-specific categories are kept raw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sii_checksum.h"
#include "sii_image.h"

struct sii_general {
    uint8_t group_idx = 0;
    uint8_t img_idx = 0;
    uint8_t order_idx = 0;
    uint8_t name_idx = 0;
    uint8_t coe_details = 0;
    uint8_t foe_details = 0;
    uint8_t eoe_details = 0;
    uint8_t soe_channels = 0;
    uint8_t ds402_channels = 0;
    uint8_t sysman_class = 0;
    uint8_t flags = 0;
    int16_t current_on_ebus = 0;  // mA; negative: the slave feeds the E-bus
    uint16_t physical_port = 0;
    uint16_t physical_memory_address = 0;
};

struct sii_sync_manager {
    uint16_t start_address = 0;
    uint16_t length = 0;
    uint8_t control = 0;
    uint8_t status = 0;
    uint8_t enable = 0;
    uint8_t type = 0;  // 0 unused, 1 mailbox out, 2 mailbox in, 3 outputs, 4 inputs
};

struct sii_pdo_entry {
    uint16_t index = 0;
    uint8_t subindex = 0;
    uint8_t name_idx = 0;
    uint8_t data_type = 0;
    uint8_t bit_len = 0;
    uint16_t flags = 0;
};

struct sii_pdo {
    uint16_t index = 0;
    uint8_t n_entry = 0;  // as declared; `entries` holds those that fit in the category
    uint8_t sync_m = 0;
    uint8_t synchronization = 0;
    uint8_t name_idx = 0;
    uint16_t flags = 0;
    std::vector<sii_pdo_entry> entries;
};

struct sii_dc_mode {
    uint32_t cycle_time_0 = 0;
    uint32_t shift_time_0 = 0;
    uint32_t shift_time_1 = 0;
    int16_t sync1_cycle_factor = 0;
    uint16_t assign_activate = 0;
    int16_t sync0_cycle_factor = 0;
    uint8_t name_idx = 0;
    uint8_t desc_idx = 0;
};

struct sii_decoded_category {
    uint16_t type = 0;
    uint32_t word_offset = 0;
    uint16_t words = 0;
    bool decoded = false;      // a known type whose fields are below
    std::vector<uint8_t> raw;  // the data of unknown/vendor categories, and the rest that
                               // a decoder could not place (cut off, leftover bytes)
    std::optional<sii_general> general;
    std::vector<uint8_t> fmmus;  // FMMU category: one usage byte per FMMU
    std::vector<sii_sync_manager> sync_managers;
    std::vector<sii_pdo> pdos;  // TxPDO or RxPDO category
    std::vector<sii_dc_mode> dc_modes;
};

struct sii_decoded {
    size_t image_bytes = 0;
    std::optional<sii_header> header;              // nothing when the image is under 128 bytes
    std::optional<sii_checksum_verdict> checksum;  // nothing when the image lacks word 7
    std::vector<std::string> strings;              // string table: strings[i - 1] is index i
    std::vector<sii_decoded_category> categories;
    bool list_ended = false;            // the category list's end marker was found
    std::vector<std::string> problems;  // everything that makes the image unsound

    bool sound() const { return problems.empty(); }
    // The string of a 1-based index; nothing for 0 (none) or an index past the table.
    std::optional<std::string> string_at(uint32_t index) const;
};

// Decodes what it can; never reads outside the image.
sii_decoded sii_decode(const sii_image& image);

// Names of field values for people and JSON.
const char* sii_fmmu_usage_name(uint8_t usage);
const char* sii_sync_manager_type_name(uint8_t type);
// The CoE data type of a PDO entry (the low byte of the CoE code): "BOOL", "UINT", "BIT3", ...;
// nothing for a code not in the table.
const char* sii_data_type_name(uint8_t data_type);
