// `quorvel esi2sii ESI.xml [--device SEL] -o OUT`, `--all -o DIR` and `--list`: SII images made
// from ESI files.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>

#include "commands.h"
#include "esi_catalogue.h"
#include "esi_reader.h"
#include "esi_to_sii.h"
#include "sii_file.h"

namespace {

constexpr int EXIT_DONE = 0;

// The fields are filled by the CLI11 options bound in register_esi2sii_command; the callback holds
// the shared_ptr to this struct, so these fields exist for as long as the options can write into
// them.
struct esi2sii_arguments {
    std::string esi;
    std::string output;
    std::string device;  // a number from 1, PRODUCT:REVISION or a type name
    // Set from the --device option's count rather than from `device` being non-empty, so --device
    // given with an empty value still counts as given and goes through selection.
    bool device_given = false;
    bool list = false;
    bool all = false;  // every device into the folder `output`
    bool json = false;
};

// Builds "0x" and eight upper-case hex digits, zero padded: 0x10B0 becomes "0x000010B0". That is
// ten characters, and the eleven-byte buffer holds them and the terminator.
std::string hex32(uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// One line per device: number, vendor ID, product code, revision, type, name (the name last: it
// holds spaces).
std::string device_lines(const esi_file& file) {
    // Numbering starts at 1, the number --device N takes. The vendor ID is repeated on every line
    // because it belongs to the file rather than to each device.
    std::string lines;
    for (size_t i = 0; i < file.devices.size(); ++i) {
        const esi_device& device = file.devices[i];
        lines += std::to_string(i + 1) + "\t" + hex32(file.vendor_id) + "\t" +
                 hex32(device.product_code) + "\t" + hex32(device.revision) + "\t" + device.type +
                 "\t" + device.name + "\n";
    }
    return lines;
}

// Holds the same fields as device_lines, but the IDs stay JSON integers instead of hex text.
nlohmann::json device_list_json(const esi_file& file) {
    nlohmann::json devices = nlohmann::json::array();
    for (size_t i = 0; i < file.devices.size(); ++i) {
        const esi_device& device = file.devices[i];
        devices.push_back({{"index", i + 1},
                           {"type", device.type},
                           {"name", device.name},
                           {"vendor_id", file.vendor_id},
                           {"product_code", device.product_code},
                           {"revision", device.revision}});
    }
    return devices;
}

// What the image knowingly leaves out, said on standard error (and kept for the JSON); the
// file's own notes only with `file_notes`.
nlohmann::json print_warnings(const esi_file& file, const esi_device& device, bool file_notes) {
    nlohmann::json warnings = nlohmann::json::array();
    // Stands in for the file's notes when `file_notes` is false, so the two-list loop below still
    // runs over the device's own notes.
    const std::vector<esi_note> none;
    for (const auto* notes : {file_notes ? &file.notes : &none, &device.notes})
        for (const esi_note& note : *notes) {
            const std::string text = esi_error_text({note.path, note.message});
            // Warnings go to standard error even with --json, so the JSON document on standard
            // output stays a single document.
            std::fprintf(stderr, "quorvel esi2sii: %s\n", text.c_str());
            warnings.push_back(text);
        }
    return warnings;
}

int build_fault_exit(sii_build_fault fault) {
    // An image too large to fit is judged unsound; every other build fault counts as a file error.
    return fault == sii_build_fault::too_large ? QUORVEL_EXIT_UNSOUND : QUORVEL_EXIT_FILE;
}

// A file name from a device's type and revision: letters, digits, '.', '-', '+' and '_' kept,
// anything else (a '/' above all) made '_', so that the ESI cannot point the image elsewhere.
std::string image_file_name(const esi_device& device) {
    std::string name;
    for (const char c : device.type) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '_' ||
                           (c == '.' && !name.empty());
        name += plain ? c : '_';
    }
    if (name.empty())
        name = "device";
    return name + "_" + hex32(device.revision);
}

// Prints the outcome: the message on standard error, and with --json the document on standard
// output (`error` whenever there is a message).
int finish(const esi2sii_arguments& arguments, int status, const std::string& message,
           nlohmann::json document = nlohmann::json::object()) {
    // The message is printed to standard error in both modes. With --json it is also copied into
    // the document next to "exit", and the default empty object yields a document with just the
    // exit status.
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

// --all -o DIR: every device's image into the folder, each through its own temporary file. A
// device that cannot be converted is reported and the others are still written; the status is
// the first failure's.
int write_all(const esi2sii_arguments& arguments, const esi_file& file) {
    std::error_code error;
    // The error_code overload turns a failure into a reported file error instead of an exception.
    // A folder that already exists is not an error.
    std::filesystem::create_directories(arguments.output, error);
    if (error)
        return finish(arguments, QUORVEL_EXIT_FILE,
                      "cannot make the folder " + arguments.output + ": " + error.message());
    int status = EXIT_DONE;
    std::string first_failure;
    // Holds only the names given out in this run; files already in the folder are not consulted.
    std::set<std::string> names;
    nlohmann::json images = nlohmann::json::array();
    for (size_t i = 0; i < file.devices.size(); ++i) {
        const esi_device& device = file.devices[i];
        nlohmann::json entry = {{"index", i + 1},
                                {"type", device.type},
                                {"name", device.name},
                                {"vendor_id", file.vendor_id},
                                {"product_code", device.product_code},
                                {"revision", device.revision}};
        const sii_build_result built = sii_build_from_esi(file.vendor_id, device);
        // Warnings are printed even when the build failed, so a device's notes still show next to
        // its error.
        entry["warnings"] = print_warnings(file, device, i == 0);  // the file's notes once
        std::string failure;
        // Covers the save failure; a build fault replaces it with the fault's own status.
        int failure_status = QUORVEL_EXIT_FILE;
        if (built.fault != sii_build_fault::none) {
            failure = arguments.esi + ": " + esi_error_text(built.error);
            failure_status = build_fault_exit(built.fault);
        } else {
            // Two devices of one type and revision: the later ones get their number too.
            std::string name = image_file_name(device);
            // For example, if devices 2 and 5 both give "EK1100_0x00120000", device 5 is written
            // as "EK1100_0x00120000_5". The suffixed name is recorded too.
            if (!names.insert(name).second) {
                name += "_" + std::to_string(i + 1);
                names.insert(name);
            }
            const std::string path =
                (std::filesystem::path(arguments.output) / (name + ".bin")).string();
            if (sii_save_file(path, built.image, failure)) {
                entry["file"] = path;
                entry["bytes"] = built.image.byte_count();
                if (!arguments.json)
                    std::printf("%s: %zu bytes, vendor ID %s, product code %s, revision %s, %s\n",
                                path.c_str(), built.image.byte_count(),
                                hex32(file.vendor_id).c_str(), hex32(device.product_code).c_str(),
                                hex32(device.revision).c_str(), device.name.c_str());
            }
        }
        if (!failure.empty()) {
            std::fprintf(stderr, "quorvel esi2sii: device %zu: %s\n", i + 1, failure.c_str());
            entry["error"] = failure;
            // Only the first failing device sets the status and the top-level error. Later
            // failures still get their own "error" entry and their line on standard error.
            if (status == EXIT_DONE) {
                status = failure_status;
                first_failure = failure;
            }
        }
        images.push_back(std::move(entry));
    }
    if (arguments.json) {
        // Built here instead of through finish: every device's entry goes in, and the error is the
        // first failure's message.
        nlohmann::json document = {{"exit", status}, {"images", images}};
        if (!first_failure.empty())
            document["error"] = first_failure;
        print_json_document(document);
    }
    return status;
}

int run_esi2sii(const esi2sii_arguments& arguments) {
    const esi_read_result read = esi_read_file(arguments.esi);
    // An unreadable or invalid ESI ends the run with a file error before any option that names a
    // device is looked at.
    if (!read.file)
        return finish(arguments, QUORVEL_EXIT_FILE,
                      arguments.esi + ": " + esi_error_text(read.error));
    const esi_file& file = *read.file;

    if (arguments.list) {
        if (!arguments.json)
            std::fputs(device_lines(file).c_str(), stdout);
        // In text mode finish prints nothing here, because there is no message; the device lines
        // above are the whole output.
        return finish(arguments, EXIT_DONE, {}, {{"devices", device_list_json(file)}});
    }

    if (arguments.all)
        return write_all(arguments, file);

    const size_t count = file.devices.size();
    // With one device and no --device, `chosen` stays 0 and that device is converted. The usage
    // error also lists the devices, so the user can pick one.
    if (!arguments.device_given && count > 1)
        return finish(arguments, QUORVEL_EXIT_USAGE,
                      arguments.esi + " describes " + std::to_string(count) +
                          " devices; choose one with --device N, PRODUCT:REVISION or TYPE (or "
                          "--all):\n" +
                          device_lines(file),
                      {{"devices", device_list_json(file)}});
    size_t chosen = 0;
    if (arguments.device_given) {
        const std::optional<esi_selector> selector = esi_selector_parse(arguments.device);
        const std::vector<size_t> matches =
            selector ? esi_catalogue_select(esi_catalogue_of(arguments.esi, file), *selector)
                     : std::vector<size_t>{};
        // Both no match and several matches (for example "2 devices match; ") are usage errors;
        // the message lists every device.
        if (matches.size() != 1)
            return finish(
                arguments, QUORVEL_EXIT_USAGE,
                "--device " + arguments.device + ": " +
                    (matches.empty() ? "no such device; "
                                     : std::to_string(matches.size()) + " devices match; ") +
                    arguments.esi + " describes " + std::to_string(count) + " device" +
                    (count == 1 ? "" : "s") + ":\n" + device_lines(file),
                {{"devices", device_list_json(file)}});
        // The single match is an index into file.devices.
        chosen = matches.front();
    }
    const esi_device& device = file.devices[chosen];

    const sii_build_result built = sii_build_from_esi(file.vendor_id, device);
    // Printed before the fault check, so the ESI's notes show even when the build then fails.
    const nlohmann::json warnings = print_warnings(file, device, true);
    if (built.fault != sii_build_fault::none)
        return finish(arguments, build_fault_exit(built.fault),
                      arguments.esi + ": " + esi_error_text(built.error));

    // Through a temporary file and a rename: a failure leaves OUT as it was.
    std::string failure;
    if (!sii_save_file(arguments.output, built.image, failure))
        return finish(arguments, QUORVEL_EXIT_FILE, failure);
    // The text summary goes to standard output only without --json; with --json, finish prints the
    // document instead.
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
                   {"revision", device.revision},
                   {"name", device.name},
                   {"warnings", warnings}});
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
        "--device", arguments->device,
        "The device to convert: its number from 1 as --list shows, PRODUCT:REVISION "
        "(0x10B0:0x00010004) or its type name");
    command->add_flag("--all", arguments->all,
                      "Convert every device into the folder -o DIR, one image per device named "
                      "after its type and revision");
    command->add_flag("--json", arguments->json, "Print one JSON document instead of text");
    command->callback([arguments, output, device, &exit_code] {
        // Worked out before the usability check, which reads the same option count.
        arguments->device_given = device->count() > 0;
        // Checked here rather than declared to CLI11, whose "Excludes:" would clutter the help.
        const bool usable = arguments->list
                                ? output->count() + device->count() == 0 && !arguments->all
                            : arguments->all ? device->count() == 0 && !arguments->output.empty()
                                             : output->count() > 0 && !arguments->output.empty();
        if (!usable) {
            std::fprintf(stderr,
                         "quorvel esi2sii: either -o OUT [--device SEL], --all -o DIR or --list\n");
            exit_code = QUORVEL_EXIT_USAGE;
            return;
        }
        exit_code = run_esi2sii(*arguments);
    });
}
