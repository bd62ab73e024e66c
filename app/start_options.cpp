// Parsing and checking of --simulate[=OPTIONS].
#include "start_options.h"

#include <string_view>

#include "adapter_list.h"
#include "sim_options.h"

namespace {
constexpr std::string_view SIMULATE_FLAG = "--simulate";
}

// True for exactly "--simulate" or for the flag followed directly by '='; "--simulated" fails on
// its eleventh character, while a bare "--simulate=" is accepted with an empty value.
bool is_start_option(const std::string& argument) {
    const std::string_view text = argument;
    return text == SIMULATE_FLAG || (text.size() > SIMULATE_FLAG.size() &&
                                     text.substr(0, SIMULATE_FLAG.size()) == SIMULATE_FLAG &&
                                     text[SIMULATE_FLAG.size()] == '=');
}

bool parse_start_options(int argc, const char* const* argv, start_options& options,
                         std::string& error) {
    // Every argument is scanned; those that are not --simulate are skipped, not refused.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!is_start_option(argument)) {
            continue;
        }
        // The first accepted occurrence sets options.simulate, so any later one is refused, even
        // an identical one.
        if (options.simulate) {
            error = "--simulate given more than once";
            return false;
        }
        // "--simulate" and "--simulate=" both leave text empty and so both give the name "sim".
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
            // The figure in the message subtracts the 4 characters of "sim:", so it is the room
            // left for OPTIONS themselves.
            error = "--simulate options are longer than " +
                    std::to_string(ADAPTER_TEXT_MAX - 1 - 4) + " characters";
            return false;
        }
        options.simulate = true;
        options.simulated_adapter = name;
    }
    return true;
}
