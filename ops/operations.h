// The device operations: scan, read, verify, program and alias on a device link, each returning
// the report that the front ends render.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "device_link.h"
#include "progress_display.h"
#include "report.h"
#include "sii_file.h"
#include "sii_image.h"
#include "slave_selection.h"

// What every operation works with. The link's cancel flag is `cancel` too: the operations look
// at it to tell an interrupted transfer from a faulty one.
struct ops_context {
    device_link& link;
    progress_sink* progress = nullptr;          // null: no progress shown
    const std::atomic<bool>* cancel = nullptr;  // SIGINT
    std::time_t (*utc_now)() = nullptr;         // backup time stamps; null: the system's clock
};

// `slaves`: every slave's SII header (identity, alias, Size word, checksum verdict).
ops_report ops_scan(ops_context& context);

struct read_request {
    slave_selection slaves;
    uint32_t size = 0;  // bytes; 0: by the EEPROM size rule
    std::string file;   // with "{slave}" replaced by the position
    sii_file_format format = sii_file_format::bin;
};
ops_report ops_read(ops_context& context, const read_request& request);

// Reads what `info --adapter` decodes: one slave's EEPROM by the size rule. The report's slave
// holds the outcome; `image` the bytes read.
ops_report ops_read_image(ops_context& context, int position, uint32_t size, sii_image& image);

ops_report ops_verify(ops_context& context, const slave_selection& slaves, const sii_image& image);

struct program_request {
    slave_selection slaves;
    sii_image image;
    bool full = false;                         // write every word, not only those that differ
    bool force = false;  // override the checksum, soundness, size and identity refusals
    std::vector<intel_hex_gap> hex_gaps;       // an Intel HEX file's holes: the image is unsound
    std::optional<std::string> backup_folder;  // nothing: --no-backup
};
ops_report ops_program(ops_context& context, const program_request& request);

struct alias_request {
    int position = 1;
    uint16_t alias = 0;
    bool force = false;  // write even where the slave's present header checksum is wrong
    std::optional<std::string> backup_folder;
};
ops_report ops_alias(ops_context& context, const alias_request& request);

// The file a slave's read goes to: "{slave}" replaced by its position.
std::string ops_slave_file(const std::string& pattern, int position);
