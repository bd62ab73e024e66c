// Options of a simulated segment: the comma-separated key=value list shared by adapter names
// "sim:OPTIONS", `quorvel simulate IFACE OPTIONS` and the desktop tool's --simulate=OPTIONS.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

inline constexpr int SIM_MAX_SLAVES = 1024;
inline constexpr int SIM_MIN_EEPROM_SIZE = 128;    // 1 Kbit, the smallest 24Cxx part
inline constexpr int SIM_MAX_EEPROM_SIZE = 65536;  // 512 Kbit, the largest with two address bytes
inline constexpr uint32_t SIM_MAX_TWR_US = 1000000;
inline constexpr uint32_t SIM_MAX_EMULATION_US = 10000000;
inline constexpr uint32_t SIM_MAX_LATENCY_US = 1000000;  // latency and its jitter, each
inline constexpr int SIM_MAX_UNITS = 1000000;
inline constexpr uint32_t SIM_MAX_UNIT_GAP_MS = 3600000;

struct sim_options {
    int slaves = 1;      // slaves=N, 1 to SIM_MAX_SLAVES
    int size = 2048;     // size=BYTES, EEPROM capacity, a power of two
    std::string eeprom;  // eeprom=FILE, initial content of every slave (rest 0xFF); empty: blank
    int read = 8;        // read=4|8, bytes delivered per read command
    bool real_timing = true;  // timing=real|fast
    uint32_t twr_us = 0;      // twr=US, EEPROM write-cycle time
    std::string save;         // save=FILE, slave 1's EEPROM written there when the segment closes
    // emulation=US: the EEPROM is emulated by the slave's processor (EEPROM Control/Status bit 5);
    // every command keeps the interface busy for US µs. 0: a real EEPROM.
    uint32_t emulation_us = 0;
    std::map<int, std::string> slave_eeprom;  // eepromN=FILE: slave N's initial content
    std::string saveall;  // saveall=DIR: every slave's EEPROM as DIR/slaveN.bin at close
    // latency=US[:JITTER_US]: every reply reaches the master US µs after its request, plus a
    // uniform jitter of up to JITTER_US; replies stay in order.
    uint32_t latency_us = 0;
    uint32_t latency_jitter_us = 0;
    // units=K[:MS]: K units come and go; after a unit's EEPROM was reloaded no slave answers for
    // MS milliseconds, then the next unit answers. 0: one chain, always there.
    int units = 0;
    uint32_t unit_gap_ms = 300;
};

// The option keys, as listed to a user who gave an unknown or malformed one.
inline constexpr const char* SIM_KNOWN_OPTIONS =
    "slaves, size, eeprom, eepromN (N = a slave), read, timing, twr, save, saveall, emulation, "
    "latency, units";

// Parses `text` ("" or "key=value,key=value...") over the defaults already in `options`.
// Unknown or repeated keys, malformed numbers and out-of-range values are rejected: false, with a
// one-line `error` naming the offending item; `options` is then unspecified.
bool sim_parse_options(std::string_view text, sim_options& options, std::string& error);
