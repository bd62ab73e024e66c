// Checks of the simulated segment's save targets before the segment serves anything.
#include "sim_save_targets.h"

#include "checked_file.h"

bool sim_check_save_targets(const sim_options& options, std::string& error) {
    std::string problem;
    if (!options.save.empty() && !checked_output_path(options.save, problem)) {
        error = "save=" + options.save + ": " + problem;
        return false;
    }
    if (!options.saveall.empty() && !checked_output_folder(options.saveall, problem)) {
        error = "saveall=" + options.saveall + ": " + problem;
        return false;
    }
    return true;
}
