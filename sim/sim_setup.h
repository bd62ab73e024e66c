// Building a simulated segment from its options, and saving a slave's EEPROM to a file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sim_options.h"
#include "sim_segment.h"

// The segment configuration the options describe; reads the `eeprom` file (a file larger than
// `size` is refused) and checks the save targets. false with `error` when the file cannot be
// read or nothing could be saved where `save` or `saveall` point.
bool sim_segment_config_from_options(const sim_options& options, sim_segment_config& config,
                                     std::string& error);

// sim_segment_config_from_options, then the segment; nullptr with `error` on failure.
std::shared_ptr<sim_segment> sim_segment_make(const sim_options& options, std::string& error);

// Writes the slave's whole EEPROM to `path` through a temporary file in the same folder and a
// rename, so that the file is never seen half-written. false with `error` on failure.
bool sim_save_eeprom(const sim_slave& slave, const std::string& path, std::string& error);

// Every slave's EEPROM as FOLDER/slaveN.bin (each saved as sim_save_eeprom does); with units
// (units=), every unit's as FOLDER/unitU_slaveN.bin. false with the first `error` when any cannot
// be saved; the others are saved all the same.
bool sim_save_all(const sim_segment& segment, const std::string& folder, std::string& error);
// FOLDER/unitU_slaveN.bin.
std::string sim_unit_file(const std::string& folder, int unit, int slave);

// Checks "sim" / "sim:OPTIONS" as opening it would (the options, and the EEPROM files they name),
// without building a segment. false with an `error` that names the offending option and lists
// the known ones.
bool sim_check_adapter_name(std::string_view name, std::string& error);
