// Fault injection for the simulated segment: seeded, deterministic, every fault off by default.
#pragma once

#include <cstdint>

// How a slave that falls silent behaves once its frame count is passed.
enum class sim_silence : uint8_t {
    frames_lost,     // every later frame is lost entirely (the chain is broken there): no reply
    not_processing,  // the slave still forwards frames and counts as a position, but executes
                     // nothing and adds nothing to any working counter
};

// Probabilities are per event, 0.0 (never) to 1.0 (always). Decisions come from one
// pseudo-random stream per kind of fault, all derived from `seed`: the same seed and the same
// sequence of frames give the same faults, and enabling one kind does not change the draws of
// another.
struct sim_faults {
    uint64_t seed = 0;

    // Capture-device faults (applied by the in-process capture backend).
    double request_loss = 0.0;       // a sent frame never reaches the segment (nothing executed)
    double reply_loss = 0.0;         // the segment executes the frame but the reply is lost
    double duplicate_reply = 0.0;    // the reply is delivered twice
    double late_reply = 0.0;         // a copy of the reply is delivered again later ...
    uint32_t late_reply_frames = 1;  // ... after this many further frames have been sent
    double foreign_frame = 0.0;  // a foreign frame (another EtherType, or an EtherCAT frame with
                                 // another datagram index) arrives ahead of the reply

    // Slave faults (applied by the slave controllers).
    double nack_burst = 0.0;         // an EEPROM command starts a burst of NACKs ...
    uint32_t nack_burst_length = 1;  // ... this command and the next length-1 end with bit 13
    double busy_stuck = 0.0;         // an EEPROM command keeps the interface busy longer ...
    uint32_t busy_stuck_us = 0;      // ... by this much
    double bit_flip = 0.0;  // a word written into the EEPROM is stored with one bit flipped

    // A slave that stops answering: slave `silent_slave` (1-based; 0 = none) once the segment has
    // seen more than `silent_after_frame` EtherCAT frames.
    int silent_slave = 0;
    uint64_t silent_after_frame = 0;
    sim_silence silence = sim_silence::frames_lost;
};

// Counters of what the segment and its capture device did; tests read them.
struct sim_counters {
    uint64_t frames_seen = 0;       // every frame handed to the segment
    uint64_t frames_ignored = 0;    // not EtherCAT (other EtherType, header type not 1, short)
    uint64_t frames_malformed = 0;  // EtherCAT, but its length fields do not fit: no reply
    uint64_t frames_processed = 0;  // EtherCAT frames that returned
    uint64_t datagrams_processed = 0;
    uint64_t eeprom_commands = 0;       // commands accepted by any slave's EEPROM interface
    uint64_t eeprom_words_written = 0;  // words stored into any slave's EEPROM
    // Injected faults.
    uint64_t requests_lost = 0;
    uint64_t replies_lost = 0;
    uint64_t replies_duplicated = 0;
    uint64_t replies_late = 0;
    uint64_t foreign_frames = 0;
    uint64_t nacks_injected = 0;
    uint64_t busy_stuck_injected = 0;
    uint64_t bits_flipped = 0;
    uint64_t frames_silenced = 0;  // frames lost because a slave fell silent
};

// A small deterministic generator (splitmix64) for the fault streams.
class sim_random {
  public:
    explicit sim_random(uint64_t seed = 0) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // True with probability p (never draws when p <= 0, so a disabled fault costs nothing).
    bool chance(double p) {
        if (p <= 0.0)
            return false;
        if (p >= 1.0) {
            next();
            return true;
        }
        return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0) < p;
    }
    // A value in [0, bound) (0 when bound is 0).
    uint64_t below(uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

  private:
    uint64_t state_;
};

// The fault streams and burst state shared by the segment and its capture device.
struct sim_fault_state {
    sim_faults config;
    sim_random request_loss{0}, reply_loss{0}, duplicate{0}, late{0}, foreign{0}, nack{0}, busy{0},
        flip{0}, latency{0};
    uint32_t nack_burst_left = 0;
    // Takes `faults` and reseeds every stream from its seed.
    void configure(const sim_faults& faults);
};
