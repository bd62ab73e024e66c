// "Did you mean ...?" and the printing of usage errors.
#include "usage_errors.h"

#include <algorithm>
#include <cstdio>

#include "commands.h"

namespace {

// Optimal string alignment distance: a swap of two neighbouring letters counts as one slip.
size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b. Row 0 and
    // column 0 count pure insertions or deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // This is the transposition step. For "slaevs" against "slaves", the swapped "ev"/"ve"
            // costs d[3][3] + 1 = 1 instead of the two substitutions plain Levenshtein would
            // count.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
    std::vector<std::string> names;
    // The filter accepts every subcommand, so all registered names are candidates, parsed or not.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// The long option names of a command, "--" included.
std::vector<std::string> option_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        // Only long names become candidates. get_lnames has no dashes, so "--" is added to compare
        // with what was typed.
        for (const std::string& name : option->get_lnames())
            names.push_back("--" + name);
    }
    return names;
}

std::string unknown(const std::string& what, const std::string& typed,
                    const std::vector<std::string>& candidates) {
    std::string message = "unknown " + what + " '" + typed + "'";
    const std::string close = closest_name(typed, candidates);
    if (!close.empty())
        message += "; did you mean '" + close + "'?";
    return message;
}

// A flag has type size 0, so the word after it is examined normally. A name that is not found also
// counts as taking no value.
bool takes_value(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& lname : option->get_lnames()) {
            if ("--" + lname == name)
                return option->get_type_size() != 0;
        }
        for (const std::string& sname : option->get_snames()) {
            if ("-" + sname == name)
                return option->get_type_size() != 0;
        }
    }
    return false;
}

// The command named after position `at` when it takes the option `name` (an option typed before
// its command, as in `quorvel --json slaves`); empty otherwise.
std::string later_command_with_option(const CLI::App& app, const std::vector<std::string>& arguments,
                                      size_t at, const std::string& name) {
    const std::vector<std::string> names = subcommand_names(app);
    // Only the first subcommand name after `at` is looked at. If that command lacks the option,
    // the search ends empty rather than trying later commands.
    for (size_t k = at + 1; k < arguments.size(); ++k) {
        if (std::find(names.begin(), names.end(), arguments[k]) == names.end())
            continue;
        const std::vector<std::string> options = option_names(*app.get_subcommand(arguments[k]));
        if (std::find(options.begin(), options.end(), name) != options.end())
            return "quorvel " + arguments[k];
        return {};
    }
    return {};
}

}  // namespace

// The strict comparison keeps the first of several equally close candidates; no candidates gives
// an empty result.
std::string closest_name(std::string_view typed, const std::vector<std::string>& candidates) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        const size_t distance = edit_distance(typed, candidate);
        if (best.empty() || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    // Two slips in a long name, one in a short one: further is a different word.
    const size_t allowed = typed.size() > 5 ? 2 : 1;
    return !best.empty() && best_distance <= allowed ? best : std::string();
}

bool check_names(const CLI::App& app, const std::vector<std::string>& arguments,
                 std::string& command, std::string& message) {
    const CLI::App* current = &app;
    command.clear();
    bool expect_subcommand = true;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--")
            return true;
        // Only the part before '=' is the name, so "--pcap=out.pcap" is checked as "--pcap".
        if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
            const std::string name = argument.substr(0, argument.find('='));
            const std::vector<std::string> known = option_names(*current);
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                message = unknown("option", name, known);
                const std::string owner = later_command_with_option(*current, arguments, i, name);
                // The hint to move the option is added only when no spelling fix was found, so a
                // typo is not misreported as a misplaced option.
                if (closest_name(name, known).empty() && !owner.empty())
                    message += "; it belongs after the command: " + owner + " " + name;
                return false;
            }
            // In "--adapter sim" the next argument is skipped even if it starts with "-". With "="
            // the value is already inside the argument.
            if (argument.find('=') == std::string::npos && takes_value(*current, name))
                ++i;  // its value, whatever it looks like
            continue;
        }
        // Short options are not checked for existence; they only consume their value so it is not
        // taken for a command.
        if (argument.size() > 1 && argument[0] == '-') {
            if (takes_value(*current, argument))
                ++i;
            continue;
        }
        if (!expect_subcommand)
            continue;
        const std::vector<std::string> names = subcommand_names(*current);
        // A command without subcommands takes the remaining plain words as its own arguments, so
        // they are no longer checked as command names.
        if (names.empty()) {
            expect_subcommand = false;
            continue;
        }
        if (std::find(names.begin(), names.end(), argument) == names.end()) {
            message = unknown("command", argument, names);
            return false;
        }
        current = current->get_subcommand(argument);
        // The path grows word by word, e.g. "image" then "image check", for the prefix of a later
        // error.
        command += (command.empty() ? "" : " ") + argument;
    }
    return true;
}

// At each level the first parsed subcommand is followed. The result is "" when the error came
// before any command was parsed.
std::string parsed_command(const CLI::App& app) {
    std::string path;
    const CLI::App* current = &app;
    for (;;) {
        const std::vector<const CLI::App*> parsed =
            current->get_subcommands([](const CLI::App* sub) { return sub->parsed(); });
        if (parsed.empty())
            return path;
        current = parsed.front();
        path += (path.empty() ? "" : " ") + current->get_name();
    }
}

// The message is split at each '\n' and empty pieces are skipped. "a\n\nb" prints two prefixed
// lines, and a trailing newline adds none.
int print_usage_error(const std::string& command, const std::string& message, bool json) {
    const std::string prefix = command.empty() ? "quorvel" : "quorvel " + command;
    size_t at = 0;
    while (at <= message.size()) {
        const size_t end = std::min(message.find('\n', at), message.size());
        if (end > at)
            std::fprintf(stderr, "%s: %s\n", prefix.c_str(), message.substr(at, end - at).c_str());
        at = end + 1;
    }
    std::fprintf(stderr, "%s: see '%s --help'\n", prefix.c_str(), prefix.c_str());
    // The JSON document repeats the whole message, newlines included, under the usage status.
    if (json)
        print_json_document({{"exit", QUORVEL_EXIT_USAGE}, {"error", message}});
    return QUORVEL_EXIT_USAGE;
}
