// `quorvel esi2sii ESI.xml [--device N] -o OUT` and `--list`: SII images made from ESI files.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "esi_reader.h"
#include "esi_to_sii.h"
#include "sii_file.h"

namespace {

constexpr int EXIT_DONE = 0;

struct esi2sii_arguments {
    std::string esi;
    std::string output;
    int device = 0;  // from 1
    bool device_given = false;
    bool list = false;
    bool json = false;
};

std::string hex32(uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// One line per device: index, product code, revision, name.
std::string device_lines(const esi_file& file) {
    std::string lines;
    for (size_t i = 0; i < file.devices.size(); ++i) {
        const esi_device& device = file.devices[i];
        lines += std::to_string(i + 1) + "\t" + hex32(device.product_code) + "\t" +
                 hex32(device.revision) + "\t" + device.name + "\n";
    }
    return lines;
}

nlohmann::json device_list_json(const esi_file& file) {
    nlohmann::json devices = nlohmann::json::array();
    for (size_t i = 0; i < file.devices.size(); ++i) {
        const esi_device& device = file.devices[i];
        devices.push_back({{"index", i + 1},
                           {"product_code", device.product_code},
                           {"revision", device.revision},
                           {"name", device.name}});
    }
    return devices;
}

// Prints the outcome: the message on standard error, and with --json the document on standard
// output (`error` whenever there is a message).
int finish(const esi2sii_arguments& arguments, int status, const std::string& message,
           nlohmann::json document = nlohmann::json::object()) {
    if (!message.empty())
        std::fprintf(stderr, "quorvel esi2sii: %s\n", message.c_str());
    if (arguments.json) {
        document["exit"] = status;
        if (!message.empty())
            document["error"] = message;
        print_json_document(document);
    }
    return status;
}

int run_esi2sii(const esi2sii_arguments& arguments) {
    const esi_read_result read = esi_read_file(arguments.esi);
    if (!read.file)
        return finish(arguments, QUORVEL_EXIT_FILE,
                      arguments.esi + ": " + esi_error_text(read.error));
    const esi_file& file = *read.file;

    if (arguments.list) {
        if (!arguments.json)
            std::fputs(device_lines(file).c_str(), stdout);
        return finish(arguments, EXIT_DONE, {}, {{"devices", device_list_json(file)}});
    }

    const size_t count = file.devices.size();
    if (!arguments.device_given && count > 1)
        return finish(arguments, QUORVEL_EXIT_USAGE,
                      arguments.esi + " describes " + std::to_string(count) +
                          " devices; choose one with --device N:\n" + device_lines(file),
                      {{"devices", device_list_json(file)}});
    if (arguments.device_given &&
        (arguments.device < 1 || static_cast<size_t>(arguments.device) > count))
        return finish(arguments, QUORVEL_EXIT_USAGE,
                      "--device " + std::to_string(arguments.device) + ": " + arguments.esi +
                          " describes " + std::to_string(count) + " device" +
                          (count == 1 ? "" : "s") + ":\n" + device_lines(file),
                      {{"devices", device_list_json(file)}});
    const esi_device& device = file.devices[arguments.device_given ? arguments.device - 1 : 0];

    const sii_build_result built = sii_build_from_esi(file.vendor_id, device);
    if (built.fault != sii_build_fault::none)
        return finish(
            arguments,
            built.fault == sii_build_fault::too_large ? QUORVEL_EXIT_UNSOUND : QUORVEL_EXIT_FILE,
            arguments.esi + ": " + esi_error_text(built.error));

    // Through a temporary file and a rename: a failure leaves OUT as it was.
    std::string failure;
    if (!sii_save_file(arguments.output, built.image, failure))
        return finish(arguments, QUORVEL_EXIT_FILE, failure);
    if (!arguments.json)
        std::printf("%s: %zu bytes, vendor ID %s, product code %s, revision %s, %s\n",
                    arguments.output.c_str(), built.image.byte_count(),
                    hex32(file.vendor_id).c_str(), hex32(device.product_code).c_str(),
                    hex32(device.revision).c_str(), device.name.c_str());
    return finish(arguments, EXIT_DONE, {},
                  {{"file", arguments.output},
                   {"bytes", built.image.byte_count()},
                   {"vendor_id", file.vendor_id},
                   {"product_code", device.product_code},
                   {"revision", device.revision}});
}

}  // namespace

void register_esi2sii_command(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<esi2sii_arguments>();
    CLI::App* command = app.add_subcommand(
        "esi2sii", "Build the SII EEPROM image of a device described in an ESI file");
    command->add_option("ESI", arguments->esi, "The ESI file (XML)")->required();
    command->add_flag("--list", arguments->list, "List the devices of the ESI file");
    CLI::Option* output =
        command->add_option("-o,--output", arguments->output,
                            "The image to write: Intel HEX when it ends in .hex, else binary");
    CLI::Option* device = command->add_option(
        "--device", arguments->device, "The device to convert, counted from 1 as --list shows");
    command->add_flag("--json", arguments->json, "Print one JSON document instead of text");
    command->callback([arguments, output, device, &exit_code] {
        arguments->device_given = device->count() > 0;
        // Checked here rather than declared to CLI11, whose "Excludes:" would clutter the help.
        if (arguments->list ? output->count() + device->count() > 0
                            : output->count() == 0 || arguments->output.empty()) {
            std::fprintf(stderr, "quorvel esi2sii: either -o OUT [--device N] or --list\n");
            exit_code = QUORVEL_EXIT_USAGE;
            return;
        }
        exit_code = run_esi2sii(*arguments);
    });
}
