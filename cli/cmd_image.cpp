// `quorvel image check|fix|convert`: judge an image file, repair its header checksum, convert it
// between binary and Intel HEX.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "sii_checksum.h"
#include "sii_decode.h"
#include "sii_file.h"
#include "sii_file_problems.h"

namespace {

using nlohmann::json;

// Each subcommand gets its own instance, so check, fix and convert share no fields. `output` is
// optional for fix and required for convert.
struct image_arguments {
    std::string file;
    std::string output;
    bool json = false;
};

// The loaded image, or nothing with the exit status already set and the error shown.
std::optional<sii_image> load(const char* command, const std::string& path, bool as_json,
                              int& exit_code, std::vector<intel_hex_gap>* hex_gaps = nullptr) {
    sii_load_result loaded = sii_load_file(path);
    if (!loaded.status.ok()) {
        // print_file_error prints the JSON document with --json and always writes the message to
        // standard error; the returned status is handed back through `exit_code`.
        exit_code = print_file_error(command, loaded.status.message, QUORVEL_EXIT_FILE, as_json);
        return std::nullopt;
    }
    // Only `image check` asks for the Intel HEX gaps, which sii_file_problems then weighs with the
    // image.
    if (hex_gaps != nullptr)
        *hex_gaps = std::move(loaded.hex_gaps);
    return std::move(loaded.image);
}

int run_check(const image_arguments& arguments) {
    int exit_code = 0;
    std::vector<intel_hex_gap> hex_gaps;
    const auto image = load("image check", arguments.file, arguments.json, exit_code, &hex_gaps);
    if (!image)
        return exit_code;
    const std::vector<std::string> problems = sii_file_problems(*image, hex_gaps);
    const bool sound = problems.empty();
    // Any problem at all makes the exit status unsound; an empty list gives 0.
    exit_code = sound ? 0 : QUORVEL_EXIT_UNSOUND;
    if (arguments.json) {
        print_json_document({{"exit", exit_code}, {"sound", sound}, {"problems", problems}});
        return exit_code;
    }
    std::printf("%s: %s\n", arguments.file.c_str(), sound ? "sound" : "unsound");
    for (const auto& problem : problems)
        std::printf("  %s\n", problem.c_str());
    std::fflush(stdout);
    return exit_code;
}

int run_fix(const image_arguments& arguments) {
    int exit_code = 0;
    auto image = load("image fix", arguments.file, arguments.json, exit_code);
    if (!image)
        return exit_code;
    // Without -o the image is rewritten in place.
    const std::string output = arguments.output.empty() ? arguments.file : arguments.output;
    const auto before = sii_header_checksum(*image);
    // There is no checksum result when the image has no checksum word. The command stops before
    // writing anything and reports unsound; with --json, "file" is null.
    if (!before) {
        const std::string message = arguments.file + ": image of " +
                                    std::to_string(image->byte_count()) +
                                    " bytes has no checksum word (word 0x0007); nothing written";
        if (arguments.json)
            print_json_document({{"exit", QUORVEL_EXIT_UNSOUND},
                                 {"file", nullptr},
                                 {"problems", json::array({message})}});
        std::fprintf(stderr, "quorvel image fix: %s\n", message.c_str());
        return QUORVEL_EXIT_UNSOUND;
    }
    sii_fix_checksum(*image);
    // Read again after the repair, so both the old and the new stored word can be reported.
    const auto after = sii_header_checksum(*image);
    // Written in the format its own name gives; in place keeps the input's format.
    std::string error;
    if (!sii_save_file(output, *image, sii_format_for_path(output), error))
        return print_file_error("image fix", error, QUORVEL_EXIT_FILE, arguments.json);
    // The checksum is right now; anything else still wrong is said, and the status tells it.
    const sii_decoded decoded = sii_decode(*image);
    // The status can be unsound even after a successful write, because the decode judges the whole
    // image and not only the checksum.
    exit_code = decoded.sound() ? 0 : QUORVEL_EXIT_UNSOUND;
    if (arguments.json) {
        print_json_document(
            {{"exit", exit_code},
             {"file", output},
             {"checksum", {{"before", before->stored_word}, {"after", after->stored_word}}},
             {"sound", decoded.sound()},
             {"problems", decoded.problems}});
        return exit_code;
    }
    char change[96];
    // The stored words are compared: if they are equal, the checksum was already right, and only
    // the stored byte is shown.
    if (before->stored_word == after->stored_word)
        std::snprintf(change, sizeof change, "checksum 0x%02X was right", after->stored);
    else
        std::snprintf(change, sizeof change, "checksum word 0x%04X -> 0x%04X", before->stored_word,
                      after->stored_word);
    std::printf("%s: %s, written to %s\n", arguments.file.c_str(), change, output.c_str());
    if (!decoded.sound()) {
        std::printf("still unsound:\n");
        for (const auto& problem : decoded.problems)
            std::printf("  %s\n", problem.c_str());
    }
    std::fflush(stdout);
    return exit_code;
}

int run_convert(const image_arguments& arguments) {
    // Both formats come from the names: a name that says neither is a usage error.
    for (const std::string* path : {&arguments.file, &arguments.output}) {
        // Both names are checked before anything is read, so a name such as "image.txt" exits with
        // a usage error instead of a file error.
        if (!sii_format_from_extension(*path))
            return print_file_error("image convert",
                                    *path + ": cannot tell the format; name it .bin or .hex",
                                    QUORVEL_EXIT_USAGE, arguments.json);
    }
    int exit_code = 0;
    const auto image = load("image convert", arguments.file, arguments.json, exit_code);
    if (!image)
        return exit_code;
    std::string error;
    // The output's format was found non-empty by the loop above.
    if (!sii_save_file(arguments.output, *image, *sii_format_from_extension(arguments.output),
                       error))
        return print_file_error("image convert", error, QUORVEL_EXIT_FILE, arguments.json);
    if (arguments.json) {
        print_json_document(
            {{"exit", 0}, {"file", arguments.output}, {"bytes", image->byte_count()}});
    } else {
        std::printf("%s: %zu bytes written to %s\n", arguments.file.c_str(), image->byte_count(),
                    arguments.output.c_str());
        std::fflush(stdout);
    }
    // Convert does not judge soundness: a written file gives 0.
    return 0;
}

}  // namespace

void register_image_command(CLI::App& app, int& exit_code) {
    CLI::App* image = app.add_subcommand("image", "Check, repair or convert an SII image file");
    // Exactly one of check, fix or convert must follow `image`.
    image->require_subcommand(1);

    auto check = std::make_shared<image_arguments>();
    CLI::App* check_command = image->add_subcommand(
        "check", "Exit 0 when the image is sound (size, checksum, category list), else 5");
    check_command->add_option("FILE", check->file, "The image (.bin, or Intel HEX if .hex)")
        ->required();
    check_command->add_flag("--json", check->json, "One JSON document instead of text");
    check_command->callback([check, &exit_code] { exit_code = run_check(*check); });

    auto fix = std::make_shared<image_arguments>();
    CLI::App* fix_command = image->add_subcommand(
        "fix", "Recompute the header checksum; in place unless -o, through a temporary file");
    fix_command->add_option("FILE", fix->file, "The image (.bin, or Intel HEX if .hex)")
        ->required();
    fix_command->add_option("-o,--output", fix->output,
                            "Write here instead (.bin, or Intel HEX if .hex)");
    fix_command->add_flag("--json", fix->json, "One JSON document instead of text");
    fix_command->callback([fix, &exit_code] { exit_code = run_fix(*fix); });

    auto convert = std::make_shared<image_arguments>();
    CLI::App* convert_command =
        image->add_subcommand("convert", "Convert between binary (.bin) and Intel HEX (.hex)");
    convert_command->add_option("IN", convert->file, "The image to read")->required();
    convert_command->add_option("OUT", convert->output, "The file to write")->required();
    convert_command->add_flag("--json", convert->json, "One JSON document instead of text");
    convert_command->callback([convert, &exit_code] { exit_code = run_convert(*convert); });
}
