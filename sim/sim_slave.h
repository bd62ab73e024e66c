// One simulated EtherCAT slave controller (ESC): register space 0x0000-0x0FFF, process RAM, and
// the SII EEPROM interface (0x0500-0x050F) with its busy timing and the EEPROM's write cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_faults.h"

// Times of the EEPROM interface and of the wire, in microseconds.
struct sim_timing {
    uint32_t write_us = 250;    // one word write command (I2C transfer)
    uint32_t read8_us = 680;    // one read command delivering 8 bytes
    uint32_t read4_us = 440;    // one read command delivering 4 bytes
    uint32_t reload_us = 1360;  // reload of the configuration area (words 0-7)
    uint32_t nack_us = 60;      // a command the EEPROM does not acknowledge
    uint32_t twr_us = 0;        // the EEPROM's own write cycle after a word write
    bool wire_latency = true;   // replies take the time of the wire and the slaves' forwarding
    // EEPROM emulation by the slave's processor (Control/Status bit 5): every read, write and
    // reload command keeps the interface busy this long instead. 0: a real EEPROM.
    uint32_t emulation_us = 0;
    // Round trip added to every reply (an adapter that coalesces receive interrupts, a slow
    // capture path): `latency_us` plus a uniform draw of 0 to `latency_jitter_us`. Independent of
    // the bus times above, so it holds for timing=fast too.
    uint32_t latency_us = 0;
    uint32_t latency_jitter_us = 0;

    static sim_timing real() { return sim_timing{}; }
    static sim_timing fast() { return sim_timing{0, 0, 0, 0, 0, 0, false, 0}; }
};

// Identity registers 0x0000-0x0009 (plausible values of a two-port ESC with 8 KiB process RAM).
struct sim_identity {
    uint8_t type = 0x11;             // 0x0000 Type
    uint8_t revision = 0x00;         // 0x0001 Revision
    uint16_t build = 0x0003;         // 0x0002 Build
    uint8_t fmmus = 8;               // 0x0004 FMMUs supported
    uint8_t sync_managers = 8;       // 0x0005 SyncManagers supported
    uint8_t ram_kib = 8;             // 0x0006 RAM size (KiB of process RAM from 0x1000)
    uint8_t port_descriptor = 0x0F;  // 0x0007 ports 0 and 1 MII, ports 2 and 3 not implemented
    uint16_t features = 0x01FC;      // 0x0008 ESC features supported
};

struct sim_slave_config {
    uint32_t eeprom_size = 2048;  // bytes, a power of two (SIM_MIN/MAX_EEPROM_SIZE)
    int read_bytes = 8;           // 4 or 8 (EEPROM Control/Status bit 6)
    sim_timing timing;
    sim_identity identity;
    std::vector<uint8_t> eeprom_content;  // initial content from byte 0; the rest is 0xFF
};

// ESC register addresses and EEPROM Control/Status bits the model implements.
inline constexpr uint16_t SIM_REG_STATION_ADDRESS = 0x0010;
inline constexpr uint16_t SIM_REG_STATION_ALIAS = 0x0012;
inline constexpr uint16_t SIM_REG_DL_CONTROL = 0x0100;
inline constexpr uint16_t SIM_REG_DL_STATUS = 0x0110;
inline constexpr uint16_t SIM_REG_AL_CONTROL = 0x0120;
inline constexpr uint16_t SIM_REG_AL_STATUS = 0x0130;
inline constexpr uint16_t SIM_REG_AL_STATUS_CODE = 0x0134;
inline constexpr uint16_t SIM_REG_PDI_CONTROL = 0x0140;
inline constexpr uint16_t SIM_REG_PDI_CONFIGURATION = 0x0150;
inline constexpr uint16_t SIM_REG_EXTENDED_PDI_CONFIGURATION = 0x0152;
inline constexpr uint16_t SIM_REG_EEPROM_CONFIGURATION = 0x0500;
inline constexpr uint16_t SIM_REG_EEPROM_PDI_ACCESS = 0x0501;
inline constexpr uint16_t SIM_REG_EEPROM_CONTROL = 0x0502;
inline constexpr uint16_t SIM_REG_EEPROM_ADDRESS = 0x0504;
inline constexpr uint16_t SIM_REG_EEPROM_DATA = 0x0508;
inline constexpr uint16_t SIM_REG_SYNC_IMPULSE = 0x0982;
inline constexpr uint32_t SIM_REGISTER_SPACE = 0x1000;

inline constexpr uint16_t SIM_EEPROM_WRITE_ENABLE = 0x0001;
inline constexpr uint16_t SIM_EEPROM_EMULATION = 0x0020;
inline constexpr uint16_t SIM_EEPROM_READ_SIZE_8 = 0x0040;
inline constexpr uint16_t SIM_EEPROM_TWO_ADDRESS_BYTES = 0x0080;
inline constexpr uint16_t SIM_EEPROM_COMMAND_MASK = 0x0700;
inline constexpr uint16_t SIM_EEPROM_CHECKSUM_ERROR = 0x0800;
inline constexpr uint16_t SIM_EEPROM_NOT_LOADED = 0x1000;
inline constexpr uint16_t SIM_EEPROM_ACK_ERROR = 0x2000;
inline constexpr uint16_t SIM_EEPROM_WRITE_ENABLE_ERROR = 0x4000;
inline constexpr uint16_t SIM_EEPROM_BUSY = 0x8000;

// CRC-8 of the SII configuration area (polynomial 0x07, initial value 0xFF) over `length` bytes.
uint8_t sim_sii_crc8(const uint8_t* bytes, int length);

// What one slave's EEPROM interface did, for `quorvel simulate`'s report and for tests.
struct sim_eeprom_counters {
    uint64_t read_commands = 0;
    uint64_t write_commands = 0;
    uint64_t missing_acknowledges = 0;  // commands ended with bit 13 (not acknowledged)
};

class sim_slave {
  public:
    explicit sim_slave(const sim_slave_config& config);

    // The EEPROM's bytes (eeprom_size of them). Tests may change them; the ESC registers loaded
    // from the configuration area follow at the next reload command or power_on().
    std::vector<uint8_t>& eeprom() { return eeprom_; }
    const std::vector<uint8_t>& eeprom() const { return eeprom_; }
    uint32_t eeprom_size() const { return static_cast<uint32_t>(eeprom_.size()); }

    // Register image as a read would return it now (call update() first for a current status).
    uint8_t reg8(uint16_t ado) const;
    uint16_t reg16(uint16_t ado) const;
    uint32_t reg32(uint16_t ado) const;

    // Reset values in every register, then the configuration area loaded from the EEPROM at once
    // (the constructor does this).
    void power_on();
    // The slave's local controller (PDI) takes (true) or releases the EEPROM interface:
    // 0x0501 bit 0. Taking succeeds only while 0x0500 bit 0 offers the EEPROM to the PDI.
    // While the PDI holds it, the master's writes to 0x0502-0x050F are ignored.
    bool pdi_take_eeprom(bool take);

    // Whether a slave follows on port 1 (DL Status link and loop bits); set by the segment.
    void set_port1_connected(bool connected);
    // True while 0x0500 bit 0 offers the EEPROM to the PDI and 0x0501 bit 0 says it took it.
    bool pdi_has_eeprom() const;

    bool eeprom_busy() const { return busy_; }
    const sim_eeprom_counters& eeprom_counters() const { return eeprom_counters_; }
    // Reload commands (4) that completed acknowledged, whatever the checksum said.
    uint64_t reloads_done() const { return reloads_done_; }
    // End of the EEPROM's own write cycle after the last word write (time in µs).
    int64_t write_cycle_end_us() const { return write_cycle_end_us_; }

    // --- Used by the segment, one datagram at a time ---
    // Completes an EEPROM command whose busy time has passed by `now_us`.
    void update(int64_t now_us, sim_fault_state& faults, sim_counters& counters);
    // Reads `length` bytes at `ado` (addresses wrap at 0xFFFF; unimplemented ones read 0).
    void read(uint16_t ado, uint8_t* data, uint16_t length) const;
    // Writes `length` bytes at `ado` as the master's datagram does (read-only bits untouched).
    void write(uint16_t ado, const uint8_t* data, uint16_t length);
    // Starts an EEPROM command written during the frame: the ESC acts on it at the frame's end.
    void end_of_frame(int64_t now_us, sim_fault_state& faults, sim_counters& counters);

  private:
    enum class operation : uint8_t { none, read, write, reload };

    // What one datagram's write did to the EEPROM Control/Status register.
    struct datagram_write {
        bool command_written = false;
        uint8_t command = 0;
        bool enable_written = false;
    };

    void write_register_byte(uint16_t address, uint8_t value, datagram_write& access);
    void start_command(int64_t now_us, uint8_t command, bool write_enable, sim_fault_state& faults,
                       sim_counters& counters);
    void complete(sim_fault_state& faults, sim_counters& counters);
    void load_configuration();
    void refresh_status();
    void set_reg16(uint16_t address, uint16_t value);
    uint32_t word_mask() const { return static_cast<uint32_t>(eeprom_.size() / 2 - 1); }

    sim_slave_config config_;
    sim_eeprom_counters eeprom_counters_;
    uint64_t reloads_done_ = 0;
    std::vector<uint8_t> registers_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> eeprom_;

    // EEPROM interface state.
    uint16_t status_flags_ = 0;  // bits 11-14 as last set
    bool busy_ = false;
    operation current_ = operation::none;
    uint8_t current_command_ = 0;
    bool current_nack_ = false;
    int64_t busy_until_us_ = 0;
    int64_t write_cycle_end_us_ = INT64_MIN;
    uint32_t op_word_address_ = 0;
    uint16_t op_data_ = 0;
    bool alias_loaded_ = false;
    bool port1_connected_ = false;
    bool pending_al_control_ = false;

    // A command written during the current frame, started at its end.
    bool pending_command_ = false;
    uint8_t pending_code_ = 0;
    bool pending_enable_ = false;
};
