// Usage errors of the command line said the way a user can act on them: the command or option
// that was probably meant ("did you mean ...?"), every line prefixed with "quorvel" or
// "quorvel COMMAND", and under --json the error document.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

// The candidate closest to `typed` by edit distance when it is close enough to be a slip (a
// missing, extra, swapped or wrong letter or two); empty otherwise.
std::string closest_name(std::string_view typed, const std::vector<std::string>& candidates);

// Looks at the arguments before CLI11 parses them: a command, a subcommand of `image` or an
// option (--NAME) that does not exist. false with `message` (naming what was typed, with "did
// you mean ...?" where something is close) and `command` (the words of the command that was
// being given, "" at the top).
bool check_names(const CLI::App& app, const std::vector<std::string>& arguments,
                 std::string& command, std::string& message);

// The command path ("read", "image check") of the deepest subcommand that was parsed.
std::string parsed_command(const CLI::App& app);

// Prints a usage error: "quorvel[ COMMAND]: MESSAGE" on standard error (every line of a message
// of several lines prefixed), a hint to --help, and with `json` the document {"exit", "error"}.
// Returns the usage status.
int print_usage_error(const std::string& command, const std::string& message, bool json);
