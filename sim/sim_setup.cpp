// Building a simulated segment from its options; saving a slave's EEPROM atomically.
#include "sim_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "checked_file.h"
#include "platform_file.h"
#include "sim_save_targets.h"

namespace {

// Reads an EEPROM content file of at most `size` bytes.
bool read_eeprom_file(const std::string& path, int size, std::vector<uint8_t>& content,
                      std::string& error) {
    // At most one byte more than the EEPROM holds is read: enough to refuse a file too large,
    // without reading all of a huge file or a device that never ends (/dev/zero).
    std::string bytes;
    // checked_read_file sets `truncated` when the file holds more than `size` bytes, and the read
    // fails only when the file cannot be read at all.
    bool truncated = false;
    std::string problem;
    if (!checked_read_file(path, static_cast<size_t>(size), bytes, truncated, problem)) {
        error = "the EEPROM file: " + problem;
        return false;
    }
    if (truncated) {
        std::error_code no_size;
        // file_size can fail, for example on a device. The message then says only "more bytes
        // than"; otherwise it gives the count, e.g. "holds 300 bytes, more than size=256".
        const auto file_bytes = std::filesystem::file_size(path, no_size);
        error = "the EEPROM file '" + path + "' holds " +
                (no_size ? std::string("more bytes than") :
                           std::to_string(file_bytes) + " bytes, more than") +
                " size=" + std::to_string(size);
        return false;
    }
    // A file shorter than the EEPROM is accepted: the slave constructor copies what it holds and
    // leaves the rest at 0xFF.
    content.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

bool sim_segment_config_from_options(const sim_options& options, sim_segment_config& config,
                                     std::string& error) {
    // Starts from a default config, so nothing from an earlier call survives; an early false
    // return leaves `config` partly filled.
    config = sim_segment_config{};
    config.slaves = options.slaves;
    config.slave.eeprom_size = static_cast<uint32_t>(options.size);
    config.slave.read_bytes = options.read;
    config.slave.timing = options.real_timing ? sim_timing::real() : sim_timing::fast();
    // The preset is chosen first and these four fields are then overwritten, so they always come
    // from the options whichever preset is used.
    config.slave.timing.twr_us = options.twr_us;
    config.slave.timing.emulation_us = options.emulation_us;
    config.slave.timing.latency_us = options.latency_us;
    config.slave.timing.latency_jitter_us = options.latency_jitter_us;
    config.units.count = options.units;
    config.units.gap_ms = options.unit_gap_ms;
    // The save targets are checked before any EEPROM file is read, so their error is the one
    // reported when both are wrong.
    if (!sim_check_save_targets(options, error))
        return false;
    if (!options.eeprom.empty() &&
        !read_eeprom_file(options.eeprom, options.size, config.slave.eeprom_content, error)) {
        return false;
    }
    // Each per-slave eeprom option names a 1-based slave number, used as `slave - 1` into the
    // per-slave vector; a number above the slave count is refused with a singular or plural
    // message.
    for (const auto& [slave, path] : options.slave_eeprom) {
        if (slave > options.slaves) {
            error = "eeprom" + std::to_string(slave) + " names slave " + std::to_string(slave) +
                    ", but the segment has " + std::to_string(options.slaves) +
                    (options.slaves == 1 ? " slave" : " slaves");
            return false;
        }
        // Resizing on every entry keeps the contents already read, since the size is always the
        // slave count.
        config.slave_eeprom_content.resize(static_cast<size_t>(options.slaves));
        std::vector<uint8_t>& content = config.slave_eeprom_content[static_cast<size_t>(slave - 1)];
        if (!read_eeprom_file(path, options.size, content, error))
            return false;
        // An empty file still replaces the common content: the slave starts blank.
        if (content.empty())
            content.assign(1, 0xFF);
    }
    return true;
}

bool sim_check_adapter_name(std::string_view name, std::string& error) {
    sim_options options;
    std::string problem;
    // Skips the first four characters ("sim:"), so a bare "sim" parses an empty option text and
    // checks the defaults.
    const std::string_view text = name.size() > 4 ? name.substr(4) : std::string_view{};
    sim_segment_config config;
    if (sim_parse_options(text, options, problem) &&
        sim_segment_config_from_options(options, config, problem)) {
        return true;
    }
    error = problem;
    // The known options are appended only when the parser's message does not already list them.
    if (problem.find("(known:") == std::string::npos) {
        error += " (known options: " + std::string(SIM_KNOWN_OPTIONS) + ")";
    }
    return false;
}

bool sim_save_all(const sim_segment& segment, const std::string& folder, std::string& error) {
    bool ok = true;
    // Every file is attempted even after a failure. `error` keeps only the first failure's
    // message, because it is set only while `ok` is still true.
    auto save = [&](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::string reason;
        if (platform_replace_file(path, bytes, reason))
            return;
        if (ok)
            error = "cannot save the EEPROM to '" + path + "': " + reason;
        ok = false;
    };
    // With units coming and going, every unit's slaves: the departed ones and the one present.
    if (segment.units_enabled()) {
        for (const sim_unit_eeproms& unit : segment.departed_units()) {
            for (size_t n = 0; n < unit.slaves.size(); ++n)
                save(sim_unit_file(folder, unit.unit, static_cast<int>(n) + 1), unit.slaves[n]);
        }
        const int present = segment.present_unit();
        // While no unit answers (present_unit() is 0, during a gap or after the last unit),
        // nothing is saved for a present unit.
        for (int n = 1; present > 0 && n <= segment.slave_count(); ++n)
            save(sim_unit_file(folder, present, n), segment.slave(n).eeprom());
        return ok;
    }
    for (int n = 1; n <= segment.slave_count(); ++n)
        save(folder + "/slave" + std::to_string(n) + ".bin", segment.slave(n).eeprom());
    return ok;
}

std::string sim_unit_file(const std::string& folder, int unit, int slave) {
    return folder + "/unit" + std::to_string(unit) + "_slave" + std::to_string(slave) + ".bin";
}

std::shared_ptr<sim_segment> sim_segment_make(const sim_options& options, std::string& error) {
    sim_segment_config config;
    if (!sim_segment_config_from_options(options, config, error))
        return nullptr;
    return std::make_shared<sim_segment>(config);
}

bool sim_save_eeprom(const sim_slave& slave, const std::string& path, std::string& error) {
    std::string reason;
    if (!platform_replace_file(path, slave.eeprom(), reason)) {
        error = "cannot save the EEPROM to '" + path + "': " + reason;
        return false;
    }
    return true;
}
