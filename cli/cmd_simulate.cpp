// `quorvel simulate` (placeholder until the command is built).
#include <cstdio>

#include "commands.h"

void register_simulate_command(CLI::App& app, int& exit_code) {
    app.add_subcommand("simulate", "(not built yet)")->callback([&exit_code] {
        std::fprintf(stderr, "quorvel: 'simulate' is not built yet\n");
        exit_code = 70;
    });
}
