// The device operations: scan, read, verify, program and alias on a device link, each returning
// the report that the front ends render.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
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

// The image chosen for one slave from its present SII header (`--esi`), or why there is none.
struct slave_image_choice {
    const sii_image* image = nullptr;  // null: no image for this slave (refused_no_esi)
    std::string message;               // why not
    std::string esi_file;              // where the image came from, for the report
    std::string esi_device;
};
// Called once per slave with the header bytes read from its EEPROM (OPS_HEADER_BYTES); the image
// it points to must outlive the operation.
using slave_image_chooser = std::function<slave_image_choice(const sii_image& header)>;

// `verify --esi`: each slave compared with the image chosen from its header.
ops_report ops_verify_each(ops_context& context, const slave_selection& slaves,
                           const slave_image_chooser& choose);

struct program_request {
    slave_selection slaves;
    sii_image image;
    bool full = false;                         // write every word, not only those that differ
    bool force = false;  // override the checksum, soundness, size and identity refusals
    std::vector<intel_hex_gap> hex_gaps;       // an Intel HEX file's holes: the image is unsound
    std::optional<std::string> backup_folder;  // nothing: --no-backup
    // Set (`program --esi`): each slave's image is chosen from its present header, `image` unused.
    slave_image_chooser choose;
    bool skip_unmatched = false;  // with `choose`: write the others where a slave has no image
    // After a verified write, the EEPROM reload command and the slave controller's own view
    // (`--reload`): a slave whose ESC rejects the header ends as rejected_by_esc.
    bool reload = false;
};

// The slave controller's own check of a verified EEPROM: the reload command (4), then EEPROM
// Control/Status (0x0502) bits 11 (checksum error) and 12 (not loaded) clear and the configured
// station alias register (0x0012) equal to the image's SII word 4. Settles `slave` as
// rejected_by_esc (or device_fault when the reload itself fails) with its sentence; leaves it
// alone when the controller accepts the header.
void ops_check_esc_reload(ops_context& context, const sii_image& image, slave_report& slave);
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
