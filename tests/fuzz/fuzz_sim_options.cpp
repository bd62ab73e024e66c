// Fuzz target: the parser of the simulated segment's option list ("slaves=3,size=4096,..."). Any
// text either parses into options within their ranges, which print back into a list that parses
// to the same options, or is refused with a one-line message.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sim_options.h"

namespace {

bool power_of_two(int value) {
    return value > 0 && (value & (value - 1)) == 0;
}

bool same(const sim_options& a, const sim_options& b) {
    return a.slaves == b.slaves && a.size == b.size && a.eeprom == b.eeprom && a.read == b.read &&
           a.real_timing == b.real_timing && a.twr_us == b.twr_us && a.save == b.save;
}

std::string print(const sim_options& o) {
    std::string text = "slaves=" + std::to_string(o.slaves) + ",size=" + std::to_string(o.size) +
                       ",read=" + std::to_string(o.read) +
                       ",timing=" + (o.real_timing ? "real" : "fast") +
                       ",twr=" + std::to_string(o.twr_us);
    if (!o.eeprom.empty())
        text += ",eeprom=" + o.eeprom;
    if (!o.save.empty())
        text += ",save=" + o.save;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sim_options options;
    std::string error;
    const bool parsed = sim_parse_options(text, options, error);
    if (!parsed) {
        FUZZ_CHECK(!error.empty());
        // One line, unless the offending item itself brought a line break along.
        if (text.find('\n') == std::string_view::npos)
            FUZZ_CHECK(error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(options.slaves >= 1 && options.slaves <= SIM_MAX_SLAVES);
    FUZZ_CHECK(options.size >= SIM_MIN_EEPROM_SIZE && options.size <= SIM_MAX_EEPROM_SIZE);
    FUZZ_CHECK(power_of_two(options.size));
    FUZZ_CHECK(options.read == 4 || options.read == 8);
    FUZZ_CHECK(options.twr_us <= SIM_MAX_TWR_US);
    // File names never hold the list's separator.
    FUZZ_CHECK(options.eeprom.find(',') == std::string::npos);
    FUZZ_CHECK(options.save.find(',') == std::string::npos);

    sim_options again;
    std::string again_error;
    FUZZ_CHECK(sim_parse_options(print(options), again, again_error));
    FUZZ_CHECK(same(options, again));
    return 0;
}
