// Parsing and checking of --simulate[=OPTIONS].
#include "start_options.h"

#include <string_view>

#include "adapter_list.h"
#include "sim_options.h"

namespace {
// The flags this parser recognises. Everything else on the command line is left alone.
constexpr std::string_view SIMULATE_FLAG = "--simulate";
constexpr std::string_view HELP_FLAGS[] = {"-h", "--help"};
constexpr std::string_view VERSION_FLAG = "--version";

bool is_help_flag(std::string_view text) {
    return text == HELP_FLAGS[0] || text == HELP_FLAGS[1];
}

// Accepts "--simulate" alone or followed by "=" and options, but not "--simulatex", which is left
// for the toolkit.
bool is_simulate_option(std::string_view text) {
    return text == SIMULATE_FLAG || (text.size() > SIMULATE_FLAG.size() &&
                                     text.substr(0, SIMULATE_FLAG.size()) == SIMULATE_FLAG &&
                                     text[SIMULATE_FLAG.size()] == '=');
}
}  // namespace

// The help text printed for -h/--help.
const char START_OPTIONS_USAGE[] =
    "Quorvel Programmer: write an SII EEPROM image into an EtherCAT slave, in a window\n"
    "Usage: quorvel-programmer [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "  --simulate[=OPTIONS]        List a simulated segment (sim or sim:OPTIONS) as the first "
    "adapter\n";

// Recognises exactly what parse_start_options reads, so a caller can remove these arguments before
// handing the rest to the toolkit.
bool is_start_option(const std::string& argument) {
    const std::string_view text = argument;
    return is_simulate_option(text) || is_help_flag(text) || text == VERSION_FLAG;
}

// Help and version only set flags and parsing goes on, so a malformed --simulate after --help
// still fails. Arguments it does not recognise are skipped rather than refused. A second
// --simulate is refused even when both give the same options.
bool parse_start_options(int argc, const char* const* argv, start_options& options,
                         std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (is_help_flag(argument)) {
            options.help = true;
            continue;
        }
        if (argument == VERSION_FLAG) {
            options.version = true;
            continue;
        }
        if (!is_simulate_option(argument)) {
            continue;
        }
        if (options.simulate) {
            error = "--simulate given more than once";
            return false;
        }
        // "--simulate=" is longer than the bare flag, so it yields empty options and the adapter
        // name "sim".
        const bool has_value = argument.size() > SIMULATE_FLAG.size();
        const std::string text =
            has_value ? argument.substr(SIMULATE_FLAG.size() + 1) : std::string();
        sim_options parsed;
        std::string parse_error;
        if (!sim_parse_options(text, parsed, parse_error)) {
            error = "bad --simulate options \"" + text + "\": " + parse_error;
            return false;
        }
        const std::string name = text.empty() ? std::string("sim") : "sim:" + text;
        // The adapter list keeps 127 characters of a name; a cut name would open other options.
        if (name.size() > static_cast<size_t>(ADAPTER_TEXT_MAX - 1)) {
            error = "--simulate options are longer than " +
                    std::to_string(ADAPTER_TEXT_MAX - 1 - 4) + " characters";
            return false;
        }
        options.simulate = true;
        options.simulated_adapter = name;
    }
    return true;
}
