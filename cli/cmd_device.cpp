// `quorvel slaves|read|verify|program|alias`: the everyday device commands on the transfer engine.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "backup_store.h"
#include "checked_file.h"
#include "commands.h"
#include "device_command.h"
#include "esi_source.h"
#include "exit_status.h"
#include "platform_paths.h"
#include "sii_file.h"

namespace {

// Loads an image file for verify and program: exit 2 with the loader's message on failure.
bool load_image(const char* command, const device_options& options, const std::string& path,
                sii_image& image, int& exit_code, std::vector<intel_hex_gap>* hex_gaps = nullptr) {
    // On failure the caller's image and gaps are left as they were, and exit_code holds whatever
    // print_early_exit returned for OPS_EXIT_FILE with the loader's message.
    sii_load_result loaded = sii_load_file(path);
    if (!loaded.status.ok()) {
        exit_code = print_early_exit(command, options, OPS_EXIT_FILE, loaded.status.message);
        return false;
    }
    image = std::move(loaded.image);
    // Only program asks for the Intel HEX gaps (it passes its request's list); verify passes none
    // and they are discarded.
    if (hex_gaps != nullptr)
        *hex_gaps = std::move(loaded.hex_gaps);
    return true;
}

// The backup folder, checked writable before anything is read or written; nothing with
// --no-backup. false after printing the refusal (exit 2).
struct backup_options {
    // Set by --no-backup; when true, the folder option is ignored and no folder is checked.
    bool none = false;
    // Empty means the default folder under the state home or HOME.
    std::string folder;
};

// Both options are bound to `backup` by reference, so it must live until the callback runs; the
// callers keep it in a shared_ptr that the callback captures.
void add_backup_options(CLI::App& command, backup_options& backup) {
    command.add_flag("--no-backup", backup.none, "Write no backup of the present content");
    command.add_option("--backup-dir", backup.folder,
                       "Backup folder (default $XDG_STATE_HOME/quorvel/backups, else "
                       "~/.local/state/quorvel/backups)");
}

// With --no-backup this returns true and leaves `folder` untouched, so the operation sees no
// backup folder at all; otherwise the chosen folder is checked for writing before any frame is
// sent.
bool backup_folder(const char* command, const device_options& options, const backup_options& backup,
                   std::optional<std::string>& folder, int& exit_code) {
    if (backup.none)
        return true;
    const std::string chosen =
        !backup.folder.empty()
            ? backup.folder
            : backup_default_folder(platform_state_home(), std::getenv("HOME"));
    std::string error;
    if (!backup_folder_ready(chosen, error)) {
        // The hint is appended to the checker's own message, so the refusal also names the way
        // around it.
        exit_code = print_early_exit(command, options, OPS_EXIT_FILE,
                                     error + " (--no-backup writes without one)");
        return false;
    }
    // `folder` is set only after the check passed: an operation never receives a folder that
    // failed it.
    folder = chosen;
    return true;
}

void register_slaves(CLI::App& app, int& exit_code) {
    // CLI11 writes into these options when it parses, long after this function returns; the
    // shared_ptr captured by the callback keeps them alive that long.
    auto options = std::make_shared<device_options>();
    CLI::App* command = app.add_subcommand(
        "slaves", "List the slaves: identity, alias, EEPROM size and checksum verdict");
    add_device_options(*command, *options, false);
    command->callback([options, &exit_code] {
        exit_code = run_device_command("slaves", *options,
                                       [](ops_context& context) { return ops_scan(context); });
    });
}

void register_read(CLI::App& app, int& exit_code) {
    auto options = std::make_shared<device_options>();
    auto request = std::make_shared<read_request>();
    auto format = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("read", "Read EEPROMs into files (bin or Intel HEX)");
    add_device_options(*command, *options, true);
    command
        ->add_option("--size", request->size,
                     "Bytes to read (default: the SII Size word, else the whole EEPROM)")
        ->check(CLI::Range(2u, 32768u));
    command
        ->add_option("-o,--output", request->file,
                     "Output file; with several slaves it holds {slave}")
        ->required();
    command->add_option("--format", *format, "bin or hex (default: by the file's extension)")
        ->check(CLI::IsMember({"bin", "hex"}));
    command->callback([options, request, format, &exit_code] {
        if (!parse_slaves("read", *options, request->slaves, exit_code))
            return;
        // Several files are written when all slaves or more than one position are asked for, so
        // the name needs the {slave} placeholder; with one position a plain name is accepted as
        // given.
        const bool several = request->slaves.all || request->slaves.positions.size() > 1;
        if (several && request->file.find("{slave}") == std::string::npos) {
            exit_code = print_early_exit("read", *options, OPS_EXIT_USAGE,
                                         "with several slaves the output file must hold {slave}");
            return;
        }
        if (request->size % 2 != 0) {
            exit_code = print_early_exit("read", *options, OPS_EXIT_USAGE,
                                         "--size must be a whole number of words (even)");
            return;
        }
        // The name was already limited to bin or hex by the IsMember check, so it is dereferenced
        // without a test; with no --format the file's extension decides.
        request->format =
            format->empty() ? sii_format_for_path(request->file) : *sii_format_from_name(*format);
        // Every output file is checked before the first frame: a read that cannot be kept is
        // not worth the EEPROM's time. With `all` the positions are not known yet: slave 1's
        // file stands for the folder they share.
        const std::vector<int> positions =
            request->slaves.all ? std::vector<int>{1} : request->slaves.positions;
        // The first path that fails stops the command with exit 2 before the device is opened.
        for (const int position : positions) {
            std::string error;
            if (!checked_output_path(ops_slave_file(request->file, position), error)) {
                exit_code = print_early_exit("read", *options, OPS_EXIT_FILE, error);
                return;
            }
        }
        // The request is captured by shared_ptr, so the lambda shares the same request the options
        // were parsed into.
        exit_code = run_device_command("read", *options, [request](ops_context& context) {
            return ops_read(context, *request);
        });
    });
}

// FILE or --esi, one of them; --device only with --esi. false after printing the usage error.
bool image_source_given(const char* command, const device_options& options, const std::string& file,
                        const esi_source_options& esi, int& exit_code) {
    const char* error = nullptr;
    // The comparison is true both when neither source is given and when both are: FILE with --esi
    // is refused as much as no source at all.
    if (esi_given(esi) == !file.empty())
        error = "give either an image FILE or --esi FILE_OR_DIR";
    else if (!esi_given(esi) && esi.device_option->count() > 0)
        error = "--device goes with --esi";
    else if (!esi_given(esi) && esi.skip_unmatched)
        error = "--skip-unmatched goes with --esi";
    // Only the first matching error is reported, in the order above.
    if (error)
        exit_code = print_early_exit(command, options, OPS_EXIT_USAGE, error);
    return error == nullptr;
}

void register_verify(CLI::App& app, int& exit_code) {
    auto options = std::make_shared<device_options>();
    auto file = std::make_shared<std::string>();
    auto esi = std::make_shared<esi_source_options>();
    CLI::App* command =
        app.add_subcommand("verify", "Compare EEPROMs with an image; list the differing words");
    add_device_options(*command, *options, true);
    command->add_option("FILE", *file, "The image (bin, or Intel HEX by .hex)");
    add_esi_options(*command, *esi, false);
    command->callback([options, file, esi, &exit_code] {
        // The selection is local to this callback and the device lambdas below take it by
        // reference, so it lives only until the callback returns.
        slave_selection slaves;
        if (!parse_slaves("verify", *options, slaves, exit_code) ||
            !image_source_given("verify", *options, *file, *esi, exit_code))
            return;
        // With ESI there is no single image: each slave's image comes from the chooser built on
        // the opened source.
        if (esi_given(*esi)) {
            const std::shared_ptr<esi_source> source =
                esi_source_open("verify", *options, *esi, exit_code);
            if (!source)
                return;
            exit_code = run_device_command("verify", *options, [&slaves, source](ops_context& c) {
                return ops_verify_each(c, slaves, esi_source_chooser(source));
            });
            return;
        }
        // Held by shared_ptr so the lambda copies a pointer, not the image bytes.
        auto image = std::make_shared<sii_image>();
        if (!load_image("verify", *options, *file, *image, exit_code))
            return;
        exit_code = run_device_command("verify", *options, [&slaves, image](ops_context& context) {
            return ops_verify(context, slaves, *image);
        });
    });
}

void register_program(CLI::App& app, int& exit_code) {
    auto options = std::make_shared<device_options>();
    auto backup = std::make_shared<backup_options>();
    auto request = std::make_shared<program_request>();
    auto file = std::make_shared<std::string>();
    auto esi = std::make_shared<esi_source_options>();
    CLI::App* command = app.add_subcommand(
        "program",
        "Write an image into EEPROMs: only the differing words, with a backup, then verify");
    add_device_options(*command, *options, true);
    command->add_flag("--full", request->full, "Write every word, not only those that differ");
    command->add_flag(
        "--force", request->force,
        "Write despite a wrong image checksum, a too large image or another identity");
    command->add_flag("--reload", request->reload,
                      "After a verified write, reload the EEPROM and check that the slave "
                      "controller accepts the header (else exit 8)");
    add_backup_options(*command, *backup);
    command->add_option("FILE", *file, "The image (bin, or Intel HEX by .hex)");
    add_esi_options(*command, *esi, true);
    command->callback([options, backup, request, file, esi, &exit_code] {
        // Every check that needs no device runs first, in this order: slaves, source, image,
        // backup folder; each helper sets exit_code itself before the early return.
        if (!parse_slaves("program", *options, request->slaves, exit_code) ||
            !image_source_given("program", *options, *file, *esi, exit_code))
            return;
        if (esi_given(*esi)) {
            const std::shared_ptr<esi_source> source =
                esi_source_open("program", *options, *esi, exit_code);
            if (!source)
                return;
            // request->image stays empty on this path; the chooser takes its place.
            request->choose = esi_source_chooser(source);
            request->skip_unmatched = esi->skip_unmatched;
        } else if (!load_image("program", *options, *file, request->image, exit_code,
                               &request->hex_gaps)) {
            return;
        }
        // Checked after the image loaded, so a bad image file is reported before an unwritable
        // backup folder.
        if (!backup_folder("program", *options, *backup, request->backup_folder, exit_code))
            return;
        exit_code = run_device_command("program", *options, [request](ops_context& context) {
            return ops_program(context, *request);
        });
    });
}

// A 16-bit value in decimal or 0x hex.
bool parse_alias(const std::string& text, uint16_t& value) {
    // The 0x prefix counts only with at least one digit after it: "0x" alone is parsed as decimal,
    // stops after the 0 and is refused because ptr is not at the end.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    unsigned parsed = 0;
    // For example "0x1F" parses as 31 in base 16; a leading sign, a space or trailing text leaves
    // ptr short of end or sets ec, and "65536" passes from_chars but fails the 0xFFFF bound.
    const auto [ptr, ec] = std::from_chars(begin, end, parsed, hex ? 16 : 10);
    if (begin == end || ec != std::errc{} || ptr != end || parsed > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

void register_alias(CLI::App& app, int& exit_code) {
    auto options = std::make_shared<device_options>();
    auto backup = std::make_shared<backup_options>();
    auto request = std::make_shared<alias_request>();
    auto value = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "alias", "Set a slave's configured station alias (SII word 4, checksum word 7)");
    add_device_options(*command, *options, false);
    // One position and no default: aliases differ per slave.
    command->add_option("--slave", options->slave, "The slave's position, from 1")->required();
    command->add_flag("--force", request->force,
                      "Write even where the slave's header checksum is wrong");
    add_backup_options(*command, *backup);
    command->add_option("VALUE", *value, "The alias, 0 to 65535 (decimal or 0x hex)")->required();
    command->callback([options, backup, request, value, &exit_code] {
        slave_selection slaves;
        if (!parse_slaves("alias", *options, slaves, exit_code))
            return;
        // parse_slaves may still turn --slave into all or a list of several positions; alias
        // writes one slave's word, so anything but exactly one position is a usage error.
        if (slaves.all || slaves.positions.size() != 1) {
            exit_code = print_early_exit("alias", *options, OPS_EXIT_USAGE,
                                         "--slave takes one position: aliases differ per slave");
            return;
        }
        request->position = slaves.positions[0];
        // The value is checked only after the position, so a bad --slave is reported first.
        if (!parse_alias(*value, request->alias)) {
            exit_code = print_early_exit("alias", *options, OPS_EXIT_USAGE,
                                         "not an alias (0 to 65535): " + *value);
            return;
        }
        // Checked last, just before the device is opened.
        if (!backup_folder("alias", *options, *backup, request->backup_folder, exit_code))
            return;
        exit_code = run_device_command("alias", *options, [request](ops_context& context) {
            return ops_alias(context, *request);
        });
    });
}

}  // namespace

void register_device_commands(CLI::App& app, int& exit_code) {
    // Each registration adds one subcommand whose callback writes into exit_code by reference, so
    // exit_code must outlive the parse that runs them.
    register_slaves(app, exit_code);
    register_read(app, exit_code);
    register_verify(app, exit_code);
    register_program(app, exit_code);
    register_alias(app, exit_code);
}
