// Parser of the simulated segment's option list ("slaves=3,size=4096,timing=fast").
#include "sim_options.h"

#include <charconv>
#include <iterator>

namespace {

// A whole decimal number (digits only, no sign) within [low, high].
bool parse_number(std::string_view text, uint64_t low, uint64_t high, uint64_t& value) {
    // Fails on empty text. The loop then allows only the digits 0 to 9, so signs, spaces and other
    // characters are refused before the conversion; leading zeros pass, so "007" gives 7.
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // A digit string too large for 64 bits makes from_chars report an error instead of wrapping,
    // so it fails here rather than passing the range check.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return false;
    return value >= low && value <= high;
}

bool power_of_two(uint64_t value) {
    // value - 1 flips the lowest set bit and every bit below it, so the AND is zero only when one
    // bit is set: 4096 & 4095 = 0, while 3000 & 2999 is not. Zero is excluded by itself because 0
    // & (0 - 1) is also 0.
    return value != 0 && (value & (value - 1)) == 0;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

}  // namespace

bool sim_parse_options(std::string_view text, sim_options& options, std::string& error) {
    // No options leaves every default in `options` unchanged.
    if (text.empty())
        return true;
    // Each of the 11 fixed keys has a bit. eepromN keys are not tracked here; the map they go into
    // detects their repeats.
    uint32_t seen = 0;  // one bit per key, to refuse repetitions
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // The item runs up to the next comma, or to the end after the last one. With "slaves=3,"
        // the second pass starts at the end and gets an empty item, so a trailing comma, a leading
        // comma or ",," is rejected.
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (item.empty()) {
            error = "empty simulator option in " + quoted(text);
            return false;
        }
        // Only the first '=' splits the item, so the value may contain more: "save=a=b" gives key
        // "save" and value "a=b".
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            error = "simulator option " + quoted(item) + " is not of the form key=value";
            return false;
        }
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        static constexpr std::string_view keys[] = {
            "slaves", "size", "eeprom", "read", "timing", "twr", "save", "saveall", "emulation",
            "latency", "units"};
        // Keys match exactly and are case-sensitive; a key that is not in the list stays at -1.
        int key_index = -1;
        for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
            if (key == keys[i])
                key_index = i;
        }
        // eepromN=FILE: one slave's initial content.
        if (key_index < 0 && key.size() > 6 && key.substr(0, 6) == "eeprom") {
            uint64_t slave = 0;
            if (!parse_number(key.substr(6), 1, SIM_MAX_SLAVES, slave)) {
                error = "simulator option " + quoted(key) + " must name a slave from 1 to " +
                        std::to_string(SIM_MAX_SLAVES);
                return false;
            }
            if (value.empty()) {
                error = std::string(key) + " needs a file name";
                return false;
            }
            // emplace refuses a slave number that is already in the map. Because the suffix is
            // parsed as a number, "eeprom01" and "eeprom1" both name slave 1 and count as a
            // repetition.
            if (!options.slave_eeprom.emplace(static_cast<int>(slave), std::string(value)).second) {
                error = "simulator option " + quoted(key) + " given twice";
                return false;
            }
            // The branch ends its item by itself, so it repeats the end-of-list check at the
            // bottom of the loop before continuing.
            if (comma == std::string_view::npos)
                return true;
            start = comma + 1;
            continue;
        }
        if (key_index < 0) {
            error = "unknown simulator option " + quoted(key) +
                    " (known: " + std::string(SIM_KNOWN_OPTIONS) + ")";
            return false;
        }
        if (seen & (1u << key_index)) {
            error = "simulator option " + quoted(key) + " given twice";
            return false;
        }
        seen |= 1u << key_index;
        uint64_t number = 0;
        switch (key_index) {
            case 0:
                if (!parse_number(value, 1, SIM_MAX_SLAVES, number)) {
                    error = "slaves must be a whole number from 1 to " +
                            std::to_string(SIM_MAX_SLAVES) + ", not " + quoted(value);
                    return false;
                }
                options.slaves = static_cast<int>(number);
                break;
            case 1:
                // Both checks must pass: 3000 is in range but not a power of two, and 131072 is a
                // power of two but too large.
                if (!parse_number(value, SIM_MIN_EEPROM_SIZE, SIM_MAX_EEPROM_SIZE, number) ||
                    !power_of_two(number)) {
                    error = "size must be a power of two from " +
                            std::to_string(SIM_MIN_EEPROM_SIZE) + " to " +
                            std::to_string(SIM_MAX_EEPROM_SIZE) + " bytes, not " + quoted(value);
                    return false;
                }
                options.size = static_cast<int>(number);
                break;
            case 2:
                if (value.empty()) {
                    error = "eeprom needs a file name";
                    return false;
                }
                options.eeprom = std::string(value);
                break;
            case 3:
                // The text is compared, not parsed, so "04" or "8 " is refused.
                if (value != "4" && value != "8") {
                    error = "read must be 4 or 8, not " + quoted(value);
                    return false;
                }
                options.read = value == "4" ? 4 : 8;
                break;
            case 4:
                if (value != "real" && value != "fast") {
                    error = "timing must be real or fast, not " + quoted(value);
                    return false;
                }
                options.real_timing = value == "real";
                break;
            case 5:
                if (!parse_number(value, 0, SIM_MAX_TWR_US, number)) {
                    error = "twr must be a whole number of microseconds from 0 to " +
                            std::to_string(SIM_MAX_TWR_US) + ", not " + quoted(value);
                    return false;
                }
                options.twr_us = static_cast<uint32_t>(number);
                break;
            case 6:
                if (value.empty()) {
                    error = "save needs a file name";
                    return false;
                }
                options.save = std::string(value);
                break;
            case 7:
                if (value.empty()) {
                    error = "saveall needs a folder name";
                    return false;
                }
                options.saveall = std::string(value);
                break;
            case 8:
                if (!parse_number(value, 0, SIM_MAX_EMULATION_US, number)) {
                    error = "emulation must be a whole number of microseconds from 0 to " +
                            std::to_string(SIM_MAX_EMULATION_US) + ", not " + quoted(value);
                    return false;
                }
                options.emulation_us = static_cast<uint32_t>(number);
                break;
            case 9: {
                // Without a colon, substr(0, npos) is the whole value and the jitter stays 0.
                // "100:20" gives 100 and 20. "100:" and ":20" fail on their empty part.
                const size_t colon = value.find(':');
                uint64_t jitter = 0;
                if (!parse_number(value.substr(0, colon), 0, SIM_MAX_LATENCY_US, number) ||
                    (colon != std::string_view::npos &&
                     !parse_number(value.substr(colon + 1), 0, SIM_MAX_LATENCY_US, jitter))) {
                    error = "latency must be US or US:JITTER_US, whole numbers of microseconds "
                            "from 0 to " +
                            std::to_string(SIM_MAX_LATENCY_US) + ", not " + quoted(value);
                    return false;
                }
                options.latency_us = static_cast<uint32_t>(number);
                options.latency_jitter_us = static_cast<uint32_t>(jitter);
                break;
            }
            case 10: {
                const size_t colon = value.find(':');
                // The gap starts from the value already in `options`, so "units=5" keeps the
                // existing gap. The latency case instead sets the jitter to 0 when it has no
                // colon.
                uint64_t gap = options.unit_gap_ms;
                if (!parse_number(value.substr(0, colon), 1, SIM_MAX_UNITS, number) ||
                    (colon != std::string_view::npos &&
                     !parse_number(value.substr(colon + 1), 0, SIM_MAX_UNIT_GAP_MS, gap))) {
                    error = "units must be K or K:MS, a number of units from 1 to " +
                            std::to_string(SIM_MAX_UNITS) + " and a gap from 0 to " +
                            std::to_string(SIM_MAX_UNIT_GAP_MS) + " ms, not " + quoted(value);
                    return false;
                }
                options.units = static_cast<int>(number);
                options.unit_gap_ms = static_cast<uint32_t>(gap);
                break;
            }
        }
        // The last item finishes the parse successfully; otherwise the next item begins just after
        // the comma.
        if (comma == std::string_view::npos)
            return true;
        start = comma + 1;
    }
}
