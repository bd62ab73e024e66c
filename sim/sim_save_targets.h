// The save targets of a simulated segment (save=FILE, saveall=DIR), checked when the segment is
// made so that a run is never served only to lose its EEPROM at the end.
#pragma once

#include <string>

#include "sim_options.h"

// false with an `error` that names the option and why nothing could be saved there: the file's
// folder missing or not writable, the file a folder, the save folder missing or not a folder.
bool sim_check_save_targets(const sim_options& options, std::string& error);
