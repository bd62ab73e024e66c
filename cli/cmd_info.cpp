// `quorvel info FILE [--json]`: decodes an image file and shows it, with the problems found; exits
// 0 whenever the file could be read (`image check` is the command that judges).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "device_command.h"
#include "exit_status.h"
#include "sii_decode.h"
#include "sii_file.h"
#include "sii_render.h"

namespace {

// `file` and `device.adapter` exclude each other, which the callback checks. `size` stays 0 when
// --size is absent; when given, the Range check keeps it within 2..32768.
struct info_arguments {
    std::string file;
    bool json = false;
    device_options device;  // --adapter: decode what a slave's EEPROM holds
    uint32_t size = 0;
};

// `info --adapter A --slave N`: the slave's EEPROM read by the size rule, decoded as a file is.
int info_from_device(info_arguments& arguments) {
    device_options& options = arguments.device;
    // Copied in so that the early exits and the device report follow the same --json choice.
    options.json = arguments.json;
    slave_selection slaves;
    int exit_code = 0;
    if (!parse_slaves("info", options, slaves, exit_code))
        return exit_code;
    // `--slave all` or a list of several positions is refused, because one image is decoded.
    if (slaves.all || slaves.positions.size() != 1)
        return print_early_exit("info", options, OPS_EXIT_USAGE, "--slave takes one position");
    // An odd size such as 33 is refused before the adapter is opened.
    if (arguments.size % 2 != 0)
        return print_early_exit("info", options, OPS_EXIT_USAGE,
                                "--size must be a whole number of words (even)");
    sii_image image;
    ops_report report;
    const int position = slaves.positions[0];
    const uint32_t size = arguments.size;
    if (!run_device_operation(
            "info", options,
            [position, size, &image](ops_context& context) {
                return ops_read_image(context, position, size, image);
            },
            report, exit_code))
        return exit_code;
    // Any outcome other than done, such as a device fault, is printed as the operation's report
    // instead of an image.
    if (report.exit != OPS_EXIT_DONE)
        return print_device_report("info", options, report);
    // A blank EEPROM holds no header to decode: its all-0xFF words would read as alias 65535,
    // 8 MiB and every mailbox protocol.
    const bool blank = image.byte_count() >= SII_HEADER_BYTES &&
                       std::all_of(image.bytes.begin(), image.bytes.begin() + SII_HEADER_BYTES,
                                   [](uint8_t b) { return b == 0xFF; });
    if (!blank)
        return print_image_info(image, arguments.json, false);
    if (arguments.json) {
        print_json_document({{"exit", OPS_EXIT_DONE}, {"blank", true}, {"position", position}});
    } else {
        std::printf("slave %d: blank (the SII header is all 0xFF: nothing to decode)\n", position);
        std::fflush(stdout);
    }
    return OPS_EXIT_DONE;
}

}  // namespace

void print_json_document(const nlohmann::json& document) {
    std::printf("%s\n", document.dump(2).c_str());
    std::fflush(stdout);
}

// Returns 0 whatever the decode found; `blank` adds a field only when it holds a value.
int print_image_info(const sii_image& image, bool json, std::optional<bool> blank) {
    const sii_decoded decoded = sii_decode(image);
    if (json) {
        nlohmann::json document = sii_render_json(decoded);
        document["exit"] = 0;
        if (blank)
            document["blank"] = *blank;
        print_json_document(document);
    } else {
        std::fputs(sii_render_text(decoded).c_str(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

int print_file_error(const char* command, const std::string& message, int exit_status, bool json) {
    // With --json, the document goes to standard output, and the message goes to standard error in
    // both modes.
    if (json)
        print_json_document({{"exit", exit_status}, {"error", message}});
    std::fprintf(stderr, "quorvel %s: %s\n", command, message.c_str());
    return exit_status;
}

void register_info_command(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<info_arguments>();
    CLI::App* command = app.add_subcommand(
        "info", "Decode an SII image: header, checksum, categories and the problems found");
    command->add_option("FILE", arguments->file, "The image (.bin, or Intel HEX if .hex)");
    command->add_flag("--json", arguments->json, "One JSON document instead of text");
    command->add_option("--adapter", arguments->device.adapter,
                        "Decode a slave's EEPROM through this adapter instead of a file");
    command->add_option("--slave", arguments->device.slave, "The slave's position (default 1)")
        ->capture_default_str();
    command
        ->add_option("--size", arguments->size,
                     "Bytes to read (default: the SII Size word, else the whole EEPROM)")
        ->check(CLI::Range(2u, 32768u));
    add_link_options(*command, arguments->device);
    command->callback([arguments, &exit_code] {
        // Giving both FILE and --adapter, or neither of them, is a usage error.
        if (arguments->file.empty() == arguments->device.adapter.empty()) {
            exit_code = print_file_error("info", "give either FILE or --adapter",
                                         QUORVEL_EXIT_USAGE, arguments->json);
            return;
        }
        if (!arguments->device.adapter.empty()) {
            exit_code = info_from_device(*arguments);
            return;
        }
        // A file that cannot be read exits with a file error; once it is read, the status is 0
        // even if the image has problems.
        const sii_load_result loaded = sii_load_file(arguments->file);
        if (!loaded.status.ok()) {
            exit_code =
                print_file_error("info", loaded.status.message, QUORVEL_EXIT_FILE, arguments->json);
            return;
        }
        exit_code = print_image_info(loaded.image, arguments->json);
    });
}
