// `quorvel adapters` (placeholder until the command is built).
#include <cstdio>

#include "commands.h"

void register_adapters_command(CLI::App& app, int& exit_code) {
    app.add_subcommand("adapters", "(not built yet)")->callback([&exit_code] {
        std::fprintf(stderr, "quorvel: 'adapters' is not built yet\n");
        exit_code = 70;
    });
}
