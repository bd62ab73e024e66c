// The simulated EtherCAT segment: a chain of slave controllers that processes every datagram of a
// frame in chain order, as the frame passes through them and returns to the master.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim_faults.h"
#include "sim_slave.h"

// Units that come and go (units=K[:MS]), as at the end of a production line: once every slave
// of the unit on the segment has completed an EEPROM reload, the unit stays `hold_ms` longer (for
// the master to read what the reload did), then no slave answers for `gap_ms`, then the next
// unit answers with the initial EEPROM content; after `count` units the segment stays empty.
struct sim_units {
    int count = 0;  // 0: one chain, always there
    uint32_t gap_ms = 300;
    uint32_t hold_ms = 100;
};

// The EEPROMs of one unit, kept when it leaves (for saveall=).
struct sim_unit_eeproms {
    int unit = 0;  // from 1
    std::vector<std::vector<uint8_t>> slaves;
};

struct sim_segment_config {
    int slaves = 1;
    sim_units units;
    sim_slave_config slave;  // every slave starts alike
    // Initial EEPROM content of single slaves (index: slave number - 1), in place of
    // `slave.eeprom_content`; an entry left empty keeps the common content.
    std::vector<std::vector<uint8_t>> slave_eeprom_content;
};

enum class sim_outcome : uint8_t {
    reply,    // the frame returns (changed in place)
    ignored,  // not an EtherCAT frame: nothing returns
    lost,     // an EtherCAT frame that does not return (malformed, or a broken chain)
};

class sim_segment {
  public:
    explicit sim_segment(const sim_segment_config& config);

    int slave_count() const { return static_cast<int>(slaves_.size()); }
    // Slave `number` in chain order, 1-based (asserts 1 <= number <= slave_count()).
    sim_slave& slave(int number);
    const sim_slave& slave(int number) const;

    // Processes one frame of `length` bytes in place at time `now_us` (the link clock's
    // microseconds). Safe for any bytes and any length: nothing outside [frame, frame+length) is
    // read or written. A returned frame keeps its length, with bit 1 of the first source-address
    // byte set.
    sim_outcome process(uint8_t* frame, int length, int64_t now_us);

    // Time from sending a frame of `length` bytes until its reply can be received.
    uint32_t reply_latency_us(int length) const;
    // When the reply to a frame of `length` bytes sent at `now_us` reaches the master: the wire's
    // latency, the configured latency and its jitter (drawn from the fault seed's latency
    // stream), never before the reply due before it (frames stay in order).
    int64_t reply_due_us(int length, int64_t now_us);

    void set_faults(const sim_faults& faults) { faults_.configure(faults); }
    const sim_faults& faults() const { return faults_.config; }
    sim_fault_state& fault_state() { return faults_; }
    const sim_counters& counters() const { return counters_; }
    sim_counters& counters() { return counters_; }
    const sim_timing& timing() const { return timing_; }

    // Units (sim_units): whether they come and go, the number of the unit now on the segment
    // (from 1; 0 while none answers), and the EEPROMs of the units that left, in order.
    bool units_enabled() const { return units_.count > 0; }
    int present_unit() const;
    const std::vector<sim_unit_eeproms>& departed_units() const { return departed_; }

  private:
    bool slave_silent(int index) const;
    void build_slaves();
    // Moves units along at a frame's time: leaving after their reload, the gap, the next one.
    void advance_units(int64_t now_us);

    enum class unit_phase : uint8_t { present, leaving, absent, gone };
    sim_segment_config config_;
    sim_units units_;
    int unit_ = 1;
    unit_phase phase_ = unit_phase::present;
    int64_t phase_until_us_ = 0;
    std::vector<uint64_t> reloads_at_arrival_;
    std::vector<sim_unit_eeproms> departed_;

    std::vector<std::unique_ptr<sim_slave>> slaves_;
    sim_timing timing_;
    sim_fault_state faults_;
    sim_counters counters_;
    uint64_t ecat_frames_ = 0;
    int64_t last_reply_due_us_ = INT64_MIN;

    // One datagram of the frame being processed, its header read once.
    struct planned_datagram {
        size_t offset = 0;
        uint8_t command = 0;
        uint16_t adp = 0;  // as sent
        uint16_t ado = 0;
        uint16_t n = 0;
        bool counted = false;  // every slave counts the position address up (APxx, Bxx, ARMW)
        bool single = false;   // an auto-increment read or write: one slave, `target`, acts on it
        uint16_t target = 0;  // 0-based chain index whose count brings the address to 0
    };
    std::vector<planned_datagram> plan_;  // grows to a frame's datagrams once, then reused
};
