// The device's name as the slave's own EEPROM gives it: the General category's name index into
// the Strings category. Read with as few bytes as the category list allows, for many slaves
// together (categories other than those two are stepped over, not read).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operations.h"

// One slave's walk from the category list's start (word 0x40) to the name: it says which bytes
// it needs next, takes them, and ends with the name or without one.
class sii_name_walk {
  public:
    // `eeprom_bytes`: what the header's Size word says the EEPROM holds (the walk's end).
    explicit sii_name_walk(uint32_t eeprom_bytes);

    // The next bytes to read (start and length, both even), or nothing when the walk has ended.
    std::optional<std::pair<uint32_t, uint32_t>> need();
    // Bytes read from `start` (even); a shorter read than asked is taken as far as it goes.
    void take(uint32_t start, const std::vector<uint8_t>& bytes);
    // Ends the walk without a name (a read failed).
    void give_up() { ended_ = true; }
    bool ended() const { return ended_; }
    // The name; empty where the EEPROM names none (no General category, name index 0, an index
    // past the string table, a list cut short).
    const std::string& name() const { return name_; }

  private:
    bool known(uint32_t byte) const { return byte / 2 < known_.size() && known_[byte / 2]; }
    bool known_range(uint32_t start, uint32_t length) const;
    uint8_t byte(uint32_t at) const { return bytes_[at]; }
    uint16_t word(uint32_t word_address) const;
    // Read from `start` (the window: what most string tables and the General category fit in).
    std::pair<uint32_t, uint32_t> window(uint32_t start) const;

    uint32_t end_ = 0;  // bytes the walk may read
    std::vector<uint8_t> bytes_;
    std::vector<bool> known_;  // per word
    bool ended_ = false;
    std::string name_;
};

// The name of every listed slave (position and its EEPROM's bytes per the Size word), read
// together through the context; a slave whose EEPROM names nothing, or whose read failed, is
// missing from the result. Stops with what it has when the context's cancel flag is set.
std::map<int, std::string> workbench_read_device_names(
    ops_context& context, const std::vector<std::pair<int, uint32_t>>& slaves);
