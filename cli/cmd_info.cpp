// `quorvel info FILE [--json]`: decodes an image file and shows it, with the problems found; exits
// 0 whenever the file could be read (`image check` is the command that judges).
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "sii_decode.h"
#include "sii_file.h"
#include "sii_render.h"

namespace {

struct info_arguments {
    std::string file;
    bool json = false;
};

}  // namespace

void print_json_document(const nlohmann::json& document) {
    std::printf("%s\n", document.dump(2).c_str());
    std::fflush(stdout);
}

int print_image_info(const sii_image& image, bool json) {
    const sii_decoded decoded = sii_decode(image);
    if (json) {
        nlohmann::json document = sii_render_json(decoded);
        document["exit"] = 0;
        print_json_document(document);
    } else {
        std::fputs(sii_render_text(decoded).c_str(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

int print_file_error(const char* command, const std::string& message, int exit_status, bool json) {
    if (json)
        print_json_document({{"exit", exit_status}, {"error", message}});
    std::fprintf(stderr, "quorvel %s: %s\n", command, message.c_str());
    return exit_status;
}

void register_info_command(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<info_arguments>();
    CLI::App* command = app.add_subcommand(
        "info", "Decode an SII image: header, checksum, categories and the problems found");
    command->add_option("FILE", arguments->file, "The image (.bin, or Intel HEX if .hex)")
        ->required();
    command->add_flag("--json", arguments->json, "One JSON document instead of text");
    command->callback([arguments, &exit_code] {
        const sii_load_result loaded = sii_load_file(arguments->file);
        if (!loaded.status.ok()) {
            exit_code =
                print_file_error("info", loaded.status.message, QUORVEL_EXIT_FILE, arguments->json);
            return;
        }
        exit_code = print_image_info(loaded.image, arguments->json);
    });
}
