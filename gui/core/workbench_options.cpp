// Parsing and checking of the workbench's start options.
#include "workbench_options.h"

#include "sim_backend.h"
#include "sim_options.h"
#include "sim_setup.h"

// The help text printed for -h/--help.
const char WORKBENCH_USAGE[] =
    "Quorvel Workbench: scan, back up, read, verify, program and inspect EtherCAT slaves' "
    "EEPROMs, in a window\n"
    "Usage: quorvel-workbench [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "  --adapter NAME              Choose this adapter (sim:OPTIONS too) and scan at once\n"
    "  --simulate[=OPTIONS]        List a simulated segment (sim or sim:OPTIONS) as the first "
    "adapter\n";

namespace {

// Checks the --simulate options with the simulator's parser and builds the adapter name: empty
// options give "sim", and "X" gives "sim:X".
bool simulated_name(const std::string& options, std::string& name, std::string& error) {
    sim_options parsed;
    std::string parse_error;
    if (!sim_parse_options(options, parsed, parse_error)) {
        error = "bad --simulate options \"" + options + "\": " + parse_error;
        return false;
    }
    name = options.empty() ? std::string("sim") : "sim:" + options;
    return true;
}

}  // namespace

// Unlike the programmer's parser, any argument not listed here is an error. The one exception is
// "-platform" with a following value, which is skipped for the toolkit. A later --simulate
// replaces an earlier one, and a later --adapter does the same. An adapter name starting as a
// simulated one has its options checked here.
bool parse_workbench_options(int argc, const char* const* argv, workbench_options& options,
                             std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--simulate" || argument.rfind("--simulate=", 0) == 0) {
            // "--simulate" is 10 characters long, so anything longer is "--simulate=..." and the
            // options start at character 11, after the '='.
            const std::string text = argument.size() > 10 ? argument.substr(11) : std::string();
            if (!simulated_name(text, options.simulated_adapter, error))
                return false;
        } else if (argument == "--adapter" || argument.rfind("--adapter=", 0) == 0) {
            if (argument == "--adapter") {
                if (i + 1 >= argc) {
                    error = "--adapter needs an adapter name";
                    return false;
                }
                options.adapter = argv[++i];
            } else {
                // "--adapter=" is 10 characters long, so the name starts right after it.
                // "--adapter=" with nothing after it leaves the name empty.
                options.adapter = argument.substr(10);
            }
            if (sim_adapter_name(options.adapter) &&
                !sim_check_adapter_name(options.adapter, error))
                return false;
        } else if (argument == "-platform" && i + 1 < argc) {
            ++i;  // the toolkit's own
        } else {
            error = "unknown argument \"" + argument +
                    "\"\nusage: quorvel-workbench [--help] [--version] [--adapter NAME] "
                    "[--simulate[=OPTIONS]]";
            return false;
        }
    }
    return true;
}
