// The simulated slave controller: register space, process RAM and the SII EEPROM interface, after
// the public ESC register description.
#include "sim_slave.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "ecat_frame.h"

namespace {

// Read-only registers for the master (identity, alias, DL status, AL status and code).
bool read_only_for_master(uint16_t address) {
    // Master writes to these bytes are dropped in write_register_byte. power_on and
    // load_configuration still fill them by writing registers_ directly.
    return address <= 0x000F || address == 0x0012 || address == 0x0013 ||
           (address >= 0x0110 && address <= 0x0111) || (address >= 0x0130 && address <= 0x0135) ||
           address == SIM_REG_EEPROM_PDI_ACCESS;
}

bool valid_al_state(uint8_t state) {
    // Only these five requested states are accepted; any other low nibble, 0 included, makes
    // end_of_frame report an invalid state change.
    return state == 1 || state == 2 || state == 3 || state == 4 || state == 8;
}

constexpr uint16_t AL_STATUS_ERROR = 0x0010;
constexpr uint16_t AL_CODE_INVALID_STATE_CHANGE = 0x0011;
constexpr uint8_t DL_CONTROL_ALIAS_ENABLE = 0x01;  // bit 24 of DL Control, in byte 0x0103
constexpr uint16_t DL_STATUS_EEPROM_LOADED = 0x0001;
constexpr int SII_CHECKSUM_BYTES = 14;  // configuration area bytes 0-13, CRC in byte 14

}  // namespace

// CRC-8 with polynomial 0x07, initial value 0xFF, most significant bit first, and no final XOR.
// load_configuration runs it over bytes 0-13 and compares the result with byte 14.
uint8_t sim_sii_crc8(const uint8_t* bytes, int length) {
    uint8_t crc = 0xFF;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

sim_slave::sim_slave(const sim_slave_config& config)
    : config_(config),
      registers_(SIM_REGISTER_SPACE, 0),
      ram_(static_cast<size_t>(config.identity.ram_kib) * 1024, 0),
      eeprom_(config.eeprom_size, 0xFF) {
    // A power-of-two size lets complete() use size - 1 as a rollover mask; for 256 bytes the mask
    // is 0xFF.
    assert(config.eeprom_size >= 128 && (config.eeprom_size & (config.eeprom_size - 1)) == 0);
    assert(config.read_bytes == 4 || config.read_bytes == 8);
    // Content longer than the EEPROM is cut to its size; shorter content leaves the remaining
    // bytes at 0xFF.
    const size_t initial = std::min(config.eeprom_content.size(), eeprom_.size());
    std::copy_n(config.eeprom_content.begin(), initial, eeprom_.begin());
    power_on();
}

uint8_t sim_slave::reg8(uint16_t ado) const {
    uint8_t value = 0;
    read(ado, &value, 1);
    return value;
}

uint16_t sim_slave::reg16(uint16_t ado) const {
    uint8_t bytes[2] = {};
    read(ado, bytes, 2);
    // reg8, reg16 and reg32 go through read(), so RAM and unimplemented addresses (which read 0)
    // apply, and values are assembled little-endian by ecat_get_u16/u32.
    return ecat_get_u16(bytes, sizeof bytes, 0);
}

uint32_t sim_slave::reg32(uint16_t ado) const {
    uint8_t bytes[4] = {};
    read(ado, bytes, 4);
    return ecat_get_u32(bytes, sizeof bytes, 0);
}

void sim_slave::set_reg16(uint16_t address, uint16_t value) {
    // Writes registers_ directly, bypassing the master's read-only rule.
    ecat_put_u16(registers_.data(), registers_.size(), address, value);
}

void sim_slave::power_on() {
    std::fill(registers_.begin(), registers_.end(), 0);
    std::fill(ram_.begin(), ram_.end(), 0);
    const sim_identity& id = config_.identity;
    registers_[0x0000] = id.type;
    registers_[0x0001] = id.revision;
    set_reg16(0x0002, id.build);
    registers_[0x0004] = id.fmmus;
    registers_[0x0005] = id.sync_managers;
    registers_[0x0006] = id.ram_kib;
    registers_[0x0007] = id.port_descriptor;
    set_reg16(0x0008, id.features);
    // DL Control reset value: EtherCAT frames processed, other frames destroyed.
    registers_[SIM_REG_DL_CONTROL] = 0x01;
    set_reg16(SIM_REG_AL_CONTROL, 0x0001);  // Init
    set_reg16(SIM_REG_AL_STATUS, 0x0001);
    // port1_connected_ survives power-on, so the DL Status port bits are rebuilt from it after the
    // registers are cleared.
    set_port1_connected(port1_connected_);

    status_flags_ = 0;
    busy_ = false;
    current_ = operation::none;
    current_command_ = 0;
    current_nack_ = false;
    busy_until_us_ = 0;
    // INT64_MIN means no write cycle is running: start_command's `now_us < write_cycle_end_us_` is
    // then never true.
    write_cycle_end_us_ = INT64_MIN;
    alias_loaded_ = false;
    pending_command_ = false;
    pending_al_control_ = false;
    // The configuration is loaded before refresh_status, so a checksum failure shows in the EEPROM
    // control register at once.
    load_configuration();
    refresh_status();
}

void sim_slave::set_port1_connected(bool connected) {
    port1_connected_ = connected;
    // DL Status: link and communication on port 0; port 1 open with link when a slave follows,
    // else closed; ports 2 and 3 closed.
    uint16_t status = registers_[SIM_REG_DL_STATUS] & DL_STATUS_EEPROM_LOADED;
    status |= 0x0010 | 0x0200;  // port 0: physical link, communication
    status |= connected ? (0x0020 | 0x0800) : 0x0400;
    status |= 0x1000 | 0x4000;  // loops of ports 2 and 3 closed
    set_reg16(SIM_REG_DL_STATUS, status);
}

bool sim_slave::pdi_has_eeprom() const {
    // The PDI holds the EEPROM only while both the configuration register's bit 0 and the PDI
    // access bit 0 are set.
    return (registers_[SIM_REG_EEPROM_CONFIGURATION] & 0x01) &&
           (registers_[SIM_REG_EEPROM_PDI_ACCESS] & 0x01);
}

bool sim_slave::pdi_take_eeprom(bool take) {
    // Releasing always succeeds. Taking is refused unless the configuration register's bit 0
    // allows the PDI.
    if (!take) {
        registers_[SIM_REG_EEPROM_PDI_ACCESS] &= static_cast<uint8_t>(~0x01);
        return true;
    }
    if (!(registers_[SIM_REG_EEPROM_CONFIGURATION] & 0x01))
        return false;
    registers_[SIM_REG_EEPROM_PDI_ACCESS] |= 0x01;
    return true;
}

void sim_slave::refresh_status() {
    // The register is rebuilt on each call from status_flags_ plus bits derived from the
    // configuration and busy state. While busy, the running command's code shows in bits 8 and up.
    uint16_t status = status_flags_;
    if (config_.read_bytes == 8)
        status |= SIM_EEPROM_READ_SIZE_8;
    if (config_.timing.emulation_us > 0)
        status |= SIM_EEPROM_EMULATION;
    // EEPROMs above 16 Kbit (2048 bytes) take two address bytes.
    if (eeprom_.size() > 2048)
        status |= SIM_EEPROM_TWO_ADDRESS_BYTES;
    if (busy_)
        status |= SIM_EEPROM_BUSY | static_cast<uint16_t>(current_command_ << 8);
    set_reg16(SIM_REG_EEPROM_CONTROL, status);
}

void sim_slave::load_configuration() {
    const uint8_t* area = eeprom_.data();
    auto word = [this](int index) {
        // Word `index` is the little-endian 16-bit value at byte 2 * index.
        return ecat_get_u16(eeprom_.data(), eeprom_.size(), 2 * index);
    };
    uint16_t dl_status = ecat_get_u16(registers_.data(), registers_.size(), SIM_REG_DL_STATUS);
    // On a mismatch the registers loaded below keep their previous values; only the flags and the
    // DL Status loaded bit change.
    if (sim_sii_crc8(area, SII_CHECKSUM_BYTES) != area[SII_CHECKSUM_BYTES]) {
        // The device information is not taken over.
        status_flags_ |= SIM_EEPROM_CHECKSUM_ERROR | SIM_EEPROM_NOT_LOADED;
        set_reg16(SIM_REG_DL_STATUS, dl_status & static_cast<uint16_t>(~DL_STATUS_EEPROM_LOADED));
        return;
    }
    status_flags_ &= static_cast<uint16_t>(~(SIM_EEPROM_CHECKSUM_ERROR | SIM_EEPROM_NOT_LOADED));
    set_reg16(SIM_REG_PDI_CONTROL, word(0));
    set_reg16(SIM_REG_PDI_CONFIGURATION, word(1));
    set_reg16(SIM_REG_SYNC_IMPULSE, word(2));
    set_reg16(SIM_REG_EXTENDED_PDI_CONFIGURATION, word(3));
    // The Configured Station Alias is taken over only at the first load after power-on.
    if (!alias_loaded_) {
        set_reg16(SIM_REG_STATION_ALIAS, word(4));
        alias_loaded_ = true;
    }
    set_reg16(SIM_REG_DL_STATUS, dl_status | DL_STATUS_EEPROM_LOADED);
}

void sim_slave::read(uint16_t ado, uint8_t* data, uint16_t length) const {
    for (uint32_t i = 0; i < length; ++i) {
        // The address wraps at 16 bits. Addresses past the register space map into process RAM,
        // whose size comes from identity.ram_kib.
        const uint16_t address = static_cast<uint16_t>(ado + i);
        if (address < SIM_REGISTER_SPACE) {
            data[i] = registers_[address];
        } else if (address - SIM_REGISTER_SPACE < ram_.size()) {
            data[i] = ram_[address - SIM_REGISTER_SPACE];
        } else {
            data[i] = 0;  // unimplemented: reads 0
        }
    }
}

// `access` collects, across one datagram, whether the write-enable bit and the command byte were
// written.
void sim_slave::write_register_byte(uint16_t address, uint8_t value, datagram_write& access) {
    if (read_only_for_master(address))
        return;
    if (address == SIM_REG_EEPROM_CONFIGURATION) {
        // Only the two low bits are stored.
        registers_[address] = value & 0x03;
        // Force ECAT access: the PDI loses the EEPROM.
        if (value & 0x02)
            registers_[SIM_REG_EEPROM_PDI_ACCESS] &= static_cast<uint8_t>(~0x01);
        return;
    }
    // The range covers the control word, the address and all eight data bytes.
    if (address >= SIM_REG_EEPROM_CONTROL && address <= SIM_REG_EEPROM_DATA + 7) {
        // The EEPROM interface is write-protected while busy, and while the PDI holds it.
        if (busy_ || pdi_has_eeprom())
            return;
        if (address == SIM_REG_EEPROM_CONTROL) {
            // Only the write-enable bit is writable here, and it acts with this write only.
            access.enable_written = (value & SIM_EEPROM_WRITE_ENABLE) != 0;
            return;
        }
        // The command byte is not stored in registers_. It is kept for end_of_frame, and
        // refresh_status shows it only while the command runs.
        if (address == SIM_REG_EEPROM_CONTROL + 1) {
            access.command_written = true;
            access.command = value & 0x07;
            return;
        }
        registers_[address] = value;
        return;
    }
    // AL Control bytes are stored like any other, but marked pending so the state change happens
    // once at the end of the frame.
    registers_[address] = value;
    if (address == SIM_REG_AL_CONTROL || address == SIM_REG_AL_CONTROL + 1) {
        pending_al_control_ = true;
    }
}

void sim_slave::write(uint16_t ado, const uint8_t* data, uint16_t length) {
    datagram_write access;
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t address = static_cast<uint16_t>(ado + i);
        if (address < SIM_REGISTER_SPACE) {
            write_register_byte(address, data[i], access);
        } else if (address - SIM_REGISTER_SPACE < ram_.size()) {
            ram_[address - SIM_REGISTER_SPACE] = data[i];
        }  // unimplemented: the write is ignored
    }
    // A datagram that writes the command byte without the control register's low byte leaves
    // enable_written false. A later command in the same frame replaces an earlier one.
    if (access.command_written) {
        // The write-enable bit counts only when it came in the same datagram as the command.
        pending_command_ = true;
        pending_code_ = access.command;
        pending_enable_ = access.enable_written;
    }
}

void sim_slave::update(int64_t now_us, sim_fault_state& faults, sim_counters& counters) {
    // An operation completes at the first update whose time reaches busy_until_us_.
    if (busy_ && now_us >= busy_until_us_)
        complete(faults, counters);
}

void sim_slave::end_of_frame(int64_t now_us, sim_fault_state& faults, sim_counters& counters) {
    // Both AL Control and a pending EEPROM command act here, after all datagrams of the frame. The
    // AL change comes first.
    if (pending_al_control_) {
        pending_al_control_ = false;
        // Without a local application the AL status follows the requested state.
        const uint8_t requested = registers_[SIM_REG_AL_CONTROL] & 0x0F;
        if (valid_al_state(requested)) {
            set_reg16(SIM_REG_AL_STATUS, requested);
            set_reg16(SIM_REG_AL_STATUS_CODE, 0);
        } else {
            // An invalid request keeps the current state and adds the error bit. For example,
            // requesting 5 while in state 2 gives AL status 0x12 and code 0x11.
            set_reg16(SIM_REG_AL_STATUS, (registers_[SIM_REG_AL_STATUS] & 0x0F) | AL_STATUS_ERROR);
            set_reg16(SIM_REG_AL_STATUS_CODE, AL_CODE_INVALID_STATE_CHANGE);
        }
    }
    if (pending_command_) {
        pending_command_ = false;
        start_command(now_us, pending_code_, pending_enable_, faults, counters);
    }
}

void sim_slave::start_command(int64_t now_us, uint8_t command, bool write_enable,
                              sim_fault_state& faults, sim_counters& counters) {
    // A command arriving while an operation runs is dropped, and the error flags stay as they are.
    if (busy_)
        return;
    // Any command first clears the acknowledge and write-enable errors.
    status_flags_ &= static_cast<uint16_t>(~(SIM_EEPROM_ACK_ERROR | SIM_EEPROM_WRITE_ENABLE_ERROR));
    operation op = operation::none;
    uint32_t duration_us = 0;
    switch (command) {
        case 0:  // no command: the errors are cleared, nothing more
            break;
        case 1:
            op = operation::read;
            duration_us =
                config_.read_bytes == 8 ? config_.timing.read8_us : config_.timing.read4_us;
            break;
        case 2:
            // A write without write-enable in the same datagram only sets the error flag; no
            // operation starts and nothing is counted.
            if (!write_enable) {
                status_flags_ |= SIM_EEPROM_WRITE_ENABLE_ERROR;
            } else {
                op = operation::write;
                duration_us = config_.timing.write_us;
            }
            break;
        case 4:
            op = operation::reload;
            duration_us = config_.timing.reload_us;
            break;
        default:  // invalid command
            status_flags_ |= SIM_EEPROM_ACK_ERROR;
            break;
    }
    // Commands that start nothing are not counted, and their error flags show at once.
    if (op == operation::none) {
        refresh_status();
        return;
    }
    ++counters.eeprom_commands;
    if (op == operation::read)
        ++eeprom_counters_.read_commands;
    if (op == operation::write)
        ++eeprom_counters_.write_commands;
    // A configured emulation time replaces every operation's duration.
    if (config_.timing.emulation_us > 0)
        duration_us = config_.timing.emulation_us;
    // The address and data are captured now. The interface registers are write-protected until
    // completion, so they cannot change meanwhile.
    op_word_address_ = reg32(SIM_REG_EEPROM_ADDRESS) & word_mask();
    op_data_ = reg16(SIM_REG_EEPROM_DATA);
    // Within the EEPROM's write cycle the device does not acknowledge its address.
    bool nack = now_us < write_cycle_end_us_;
    if (!nack) {
        // A burst is drawn once and then forces the next burst_length - 1 commands. With burst
        // length 3, one drawn nack is followed by two forced ones.
        if (faults.nack_burst_left > 0) {
            --faults.nack_burst_left;
            nack = true;
        } else if (faults.nack.chance(faults.config.nack_burst)) {
            faults.nack_burst_left =
                faults.config.nack_burst_length > 0 ? faults.config.nack_burst_length - 1 : 0;
            nack = true;
        }
        if (nack)
            ++counters.nacks_injected;
    }
    if (nack) {
        // A nacked command takes nack_us instead of its own duration; complete() then only sets
        // the acknowledge error.
        duration_us = config_.timing.nack_us;
        ++eeprom_counters_.missing_acknowledges;
    }
    if (faults.busy.chance(faults.config.busy_stuck)) {
        // A stuck busy adds to whatever duration was chosen, the nack time included.
        duration_us += faults.config.busy_stuck_us;
        ++counters.busy_stuck_injected;
    }
    busy_ = true;
    current_ = op;
    current_command_ = command;
    current_nack_ = nack;
    busy_until_us_ = now_us + duration_us;
    // NOT_LOADED stays set while the reload runs; load_configuration clears it only if the
    // checksum matches.
    if (op == operation::reload && !nack)
        status_flags_ |= SIM_EEPROM_NOT_LOADED;  // loading
    // With zero duration the operation completes inside this call, so the same frame's later reads
    // see the result.
    if (duration_us == 0) {
        complete(faults, counters);
    } else {
        refresh_status();
    }
}

void sim_slave::complete(sim_fault_state& faults, sim_counters& counters) {
    if (current_nack_) {
        status_flags_ |= SIM_EEPROM_ACK_ERROR;
    } else {
        const uint32_t byte_mask = static_cast<uint32_t>(eeprom_.size() - 1);
        const uint32_t first_byte = op_word_address_ * 2;
        switch (current_) {
            case operation::read:
                // Sequential read: the EEPROM's address counter rolls over at its end.
                for (int i = 0; i < config_.read_bytes; ++i) {
                    registers_[SIM_REG_EEPROM_DATA + i] = eeprom_[(first_byte + i) & byte_mask];
                }
                break;
            case operation::write: {
                uint16_t stored = op_data_;
                if (faults.flip.chance(faults.config.bit_flip)) {
                    // One of the word's 16 bits, chosen by the flip stream, is inverted before
                    // storing.
                    stored ^= static_cast<uint16_t>(1u << faults.flip.below(16));
                    ++counters.bits_flipped;
                }
                eeprom_[first_byte & byte_mask] = static_cast<uint8_t>(stored & 0xFF);
                eeprom_[(first_byte + 1) & byte_mask] = static_cast<uint8_t>(stored >> 8);
                ++counters.eeprom_words_written;
                // The write cycle runs from the operation's scheduled end, not from the time
                // update() noticed it.
                write_cycle_end_us_ = busy_until_us_ + config_.timing.twr_us;
                break;
            }
            case operation::reload:
                load_configuration();
                // The count rises even when the checksum fails and nothing is loaded.
                ++reloads_done_;
                break;
            case operation::none:
                break;
        }
    }
    busy_ = false;
    current_ = operation::none;
    current_command_ = 0;
    current_nack_ = false;
    refresh_status();
}
