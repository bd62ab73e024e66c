// `program` in two halves: the plan (slaves found, present content read, images chosen, every
// refusal with its sentence, the words to write, the backups' paths) and its execution (backup,
// write, read back, verify). A caller can show the plan before it runs, or change a slave's image.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations.h"

// One slave's part of the plan.
struct program_slave_plan {
    // Position; outcome and message once settled (refused, faulted, equal, left alone); the
    // differing ranges of its present content against its image; the ESI file and device.
    slave_report report;
    std::shared_ptr<const sii_image> image;  // what it is to hold; null where none was chosen
    std::vector<intel_hex_gap> hex_gaps;     // the image's holes (an Intel HEX file's)
    bool settled = false;                    // nothing will be written to it
    bool refusing = false;  // its refusal keeps every slave of the run from being written
    // With force: the refusals force overrides, as their sentences ("; " between them).
    std::string overridden;
    std::vector<word_value> words;  // what the write sends, in address order
    // Where its backup goes (empty: none). A name taken by then gets "-2", "-3", ...
    std::string backup_path;

    // What was read before any write.
    bool present_read = false;
    bool large_class = false;
    sii_image present;  // the image's range; all the Size word says where a backup needs more
    uint32_t eeprom_bytes = 0;
    bool image_independent = false;  // settled whatever its image: faulted, or no ESI device
};

struct program_plan {
    // The command; its exit and error where the plan ended before any slave work.
    ops_report report;
    bool ended = false;  // the report is final: nothing to execute (no slaves, absent slave)
    // An image refused before anything was read: the run stops there, nothing read or written.
    bool stopped_before_reading = false;
    bool refused = false;  // some slave refuses: no slave is written
    std::vector<program_slave_plan> slaves;

    bool full = false;
    bool force = false;
    std::optional<std::string> backup_folder;
    double read_ms = 0;           // reading before the write
    std::time_t backup_time = 0;  // the backups' time stamp
};

// Everything up to the first write: reads headers and present content, chooses images, decides.
program_plan ops_program_plan(ops_context& context, const program_request& request);

// Gives slave `index` of the plan another image (the station's serial number written into it)
// and decides the plan again: refusals, differences, words to write. false with `error` where
// the slave's present content was not read, or not over the new image's range.
bool program_plan_replace_image(program_plan& plan, size_t index, sii_image image,
                                std::string& error);

// Backs up, writes the planned words of every slave together, reads back and verifies.
ops_report ops_program_execute(ops_context& context, const program_plan& plan);

// --reload after the execution: the slave controller's own check (ops_check_esc_reload) of every
// slave the report says is verified, against its planned image; the report's exit follows.
void ops_check_esc_reload_all(ops_context& context, const program_plan& plan, ops_report& report);
