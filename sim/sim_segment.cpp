// The simulated segment: frame validation, datagram addressing and working counters across the
// chain of slave controllers.
#include "sim_segment.h"

#include <algorithm>
#include <cassert>

#include "ecat_frame.h"

namespace {

constexpr size_t ETHERNET_HEADER = 14;
constexpr size_t ECAT_HEADER = 2;
constexpr size_t DATAGRAM_HEADER = 10;  // command, index, ADP, ADO, length, IRQ
constexpr size_t DATAGRAM_WKC = 2;
constexpr uint16_t ECAT_LENGTH_MASK = 0x07FF;  // EtherCAT header and datagram length: 11 bits
constexpr uint16_t ECAT_TYPE_DATAGRAMS = 1;
constexpr int MINIMUM_FRAME = 60;            // shorter frames are padded on the wire
constexpr uint32_t HOST_OVERHEAD_US = 10;    // adapter and capture path, both directions
constexpr uint32_t SLAVE_FORWARDING_US = 1;  // per slave, frame through and back

// Microseconds one frame of `length` bytes takes on 100 Mbit/s Ethernet (with preamble, FCS and
// inter-frame gap), rounded up.
uint32_t wire_time_us(int length) {
    const uint32_t bytes = static_cast<uint32_t>(std::max(length, MINIMUM_FRAME)) + 4 + 8 + 12;
    return (bytes * 8 + 99) / 100;
}

// Seed of one fault stream, so that the streams are independent of one another.
uint64_t stream_seed(uint64_t seed, uint64_t stream) {
    return sim_random(seed ^ (stream * 0xD1B54A32D192ED03ULL)).next();
}

enum class access_kind : uint8_t {
    none,
    read,
    write,
    read_write,
    read_or,
    read_or_write,
    multiple
};

}  // namespace

void sim_fault_state::configure(const sim_faults& faults) {
    config = faults;
    request_loss = sim_random(stream_seed(faults.seed, 1));
    reply_loss = sim_random(stream_seed(faults.seed, 2));
    duplicate = sim_random(stream_seed(faults.seed, 3));
    late = sim_random(stream_seed(faults.seed, 4));
    foreign = sim_random(stream_seed(faults.seed, 5));
    nack = sim_random(stream_seed(faults.seed, 6));
    busy = sim_random(stream_seed(faults.seed, 7));
    flip = sim_random(stream_seed(faults.seed, 8));
    latency = sim_random(stream_seed(faults.seed, 9));
    nack_burst_left = 0;
}

sim_segment::sim_segment(const sim_segment_config& config)
    : config_(config), units_(config.units), timing_(config.slave.timing) {
    assert(config.slaves >= 1);
    build_slaves();
    faults_.configure(sim_faults{});
}

void sim_segment::build_slaves() {
    slaves_.clear();
    slaves_.reserve(static_cast<size_t>(config_.slaves));
    reloads_at_arrival_.assign(static_cast<size_t>(config_.slaves), 0);
    for (int i = 0; i < config_.slaves; ++i) {
        const size_t index = static_cast<size_t>(i);
        if (index < config_.slave_eeprom_content.size() &&
            !config_.slave_eeprom_content[index].empty()) {
            sim_slave_config own = config_.slave;
            own.eeprom_content = config_.slave_eeprom_content[index];
            slaves_.push_back(std::make_unique<sim_slave>(own));
        } else {
            slaves_.push_back(std::make_unique<sim_slave>(config_.slave));
        }
        slaves_.back()->set_port1_connected(i + 1 < config_.slaves);
    }
}

int sim_segment::present_unit() const {
    if (!units_enabled())
        return 1;
    return phase_ == unit_phase::present || phase_ == unit_phase::leaving ? unit_ : 0;
}

void sim_segment::advance_units(int64_t now_us) {
    if (!units_enabled())
        return;
    if (phase_ == unit_phase::present) {
        bool reloaded = true;
        for (size_t i = 0; i < slaves_.size(); ++i) {
            // A reload still running completes at this frame's time at the latest.
            slaves_[i]->update(now_us, faults_, counters_);
            reloaded = reloaded && slaves_[i]->reloads_done() > reloads_at_arrival_[i];
        }
        if (reloaded) {
            phase_ = unit_phase::leaving;
            phase_until_us_ = now_us + int64_t{units_.hold_ms} * 1000;
        }
    }
    if (phase_ == unit_phase::leaving && now_us >= phase_until_us_) {
        sim_unit_eeproms kept;
        kept.unit = unit_;
        for (const auto& slave : slaves_)
            kept.slaves.push_back(slave->eeprom());
        departed_.push_back(std::move(kept));
        phase_ = unit_ < units_.count ? unit_phase::absent : unit_phase::gone;
        phase_until_us_ = now_us + int64_t{units_.gap_ms} * 1000;
    }
    if (phase_ == unit_phase::absent && now_us >= phase_until_us_) {
        ++unit_;
        build_slaves();
        phase_ = unit_phase::present;
    }
}

sim_slave& sim_segment::slave(int number) {
    assert(number >= 1 && number <= slave_count());
    return *slaves_[static_cast<size_t>(number - 1)];
}

const sim_slave& sim_segment::slave(int number) const {
    assert(number >= 1 && number <= slave_count());
    return *slaves_[static_cast<size_t>(number - 1)];
}

uint32_t sim_segment::reply_latency_us(int length) const {
    if (!timing_.wire_latency)
        return 0;
    return 2 * wire_time_us(length) + HOST_OVERHEAD_US +
           SLAVE_FORWARDING_US * static_cast<uint32_t>(slaves_.size());
}

int64_t sim_segment::reply_due_us(int length, int64_t now_us) {
    int64_t due = now_us + reply_latency_us(length) + timing_.latency_us;
    if (timing_.latency_jitter_us > 0)
        due += static_cast<int64_t>(faults_.latency.below(uint64_t{timing_.latency_jitter_us} + 1));
    // One wire and one receive queue: a reply never overtakes the one before it.
    due = std::max(due, last_reply_due_us_);
    last_reply_due_us_ = due;
    return due;
}

bool sim_segment::slave_silent(int index) const {
    const sim_faults& f = faults_.config;
    return f.silent_slave == index + 1 && ecat_frames_ > f.silent_after_frame;
}

sim_outcome sim_segment::process(uint8_t* frame, int length, int64_t now_us) {
    ++counters_.frames_seen;
    if (frame == nullptr || length < static_cast<int>(ETHERNET_HEADER + ECAT_HEADER)) {
        ++counters_.frames_ignored;
        return sim_outcome::ignored;
    }
    const size_t size = static_cast<size_t>(length);
    // EtherType, most significant byte first.
    if (frame[ECAT_OFF_ETHERTYPE] != (ECAT_ETHERTYPE >> 8) ||
        frame[ECAT_OFF_ETHERTYPE + 1] != (ECAT_ETHERTYPE & 0xFF)) {
        ++counters_.frames_ignored;
        return sim_outcome::ignored;
    }
    const uint16_t header = ecat_get_u16(frame, size, ETHERNET_HEADER);
    if ((header >> 12) != ECAT_TYPE_DATAGRAMS) {
        ++counters_.frames_ignored;
        return sim_outcome::ignored;
    }
    // The EtherCAT length, not the frame length, bounds the datagrams: frames shorter than 60
    // bytes arrive padded. A frame whose length fields do not fit is destroyed, as an ESC
    // invalidates a frame it cannot parse.
    const size_t first = ETHERNET_HEADER + ECAT_HEADER;
    const size_t end = first + (header & ECAT_LENGTH_MASK);
    size_t datagrams = 0;
    bool valid = end <= size;
    for (size_t offset = first; valid;) {
        if (end - offset < DATAGRAM_HEADER + DATAGRAM_WKC) {
            valid = false;
            break;
        }
        const uint16_t length_flags = ecat_get_u16(frame, size, offset + 6);
        const size_t n = length_flags & ECAT_LENGTH_MASK;
        if (end - offset - DATAGRAM_HEADER - DATAGRAM_WKC < n) {
            valid = false;
            break;
        }
        ++datagrams;
        offset += DATAGRAM_HEADER + n + DATAGRAM_WKC;
        if (!(length_flags & ECAT_DATAGRAM_MORE))
            break;
    }
    if (!valid) {
        ++counters_.frames_malformed;
        return sim_outcome::lost;
    }
    ++ecat_frames_;

    // Between units no slave is there to return the frame: the link is down.
    advance_units(now_us);
    if (present_unit() == 0) {
        ++counters_.frames_silenced;
        return sim_outcome::lost;
    }

    // A slave that fell silent with the frames lost breaks the chain there: the slaves before it
    // still see the frame, but nothing returns.
    int reach = slave_count();
    bool broken = false;
    if (faults_.config.silence == sim_silence::frames_lost) {
        for (int i = 0; i < slave_count(); ++i) {
            if (slave_silent(i)) {
                reach = i;
                broken = true;
                break;
            }
        }
    }

    // Each datagram's header, read once. An auto-increment read or write addresses exactly one
    // slave, the one that counts its position address up to 0: a long chain need not pass it
    // through all the others (which only count the address up).
    plan_.clear();
    size_t general = 0;  // datagrams every slave must see
    for (size_t d = 0, offset = first; d < datagrams; ++d) {
        planned_datagram p;
        p.offset = offset;
        p.command = frame[offset];
        p.adp = ecat_get_u16(frame, size, offset + 2);
        p.ado = ecat_get_u16(frame, size, offset + 4);
        p.n = ecat_get_u16(frame, size, offset + 6) & ECAT_LENGTH_MASK;
        p.single = p.command == ECAT_CMD_APRD || p.command == ECAT_CMD_APWR ||
                   p.command == ECAT_CMD_APRW;
        p.target = static_cast<uint16_t>(0 - p.adp);
        switch (p.command) {
            case ECAT_CMD_APRD:
            case ECAT_CMD_APWR:
            case ECAT_CMD_APRW:
            case ECAT_CMD_BRD:
            case ECAT_CMD_BWR:
            case ECAT_CMD_BRW:
            case ECAT_CMD_ARMW:
                p.counted = true;
                break;
            default:
                break;
        }
        if (!p.single)
            ++general;
        plan_.push_back(p);
        offset += DATAGRAM_HEADER + p.n + DATAGRAM_WKC;
    }

    for (int i = 0; i < reach; ++i) {
        sim_slave& slave = *slaves_[static_cast<size_t>(i)];
        slave.update(now_us, faults_, counters_);
        const bool processing = !slave_silent(i);
        if (!processing)
            continue;
        bool any = general > 0;
        for (size_t d = 0; !any && d < plan_.size(); ++d)
            any = plan_[d].target == i;
        if (!any)
            continue;
        for (const planned_datagram& p : plan_) {
            if (p.single && p.target != i)
                continue;
            uint8_t* datagram = frame + p.offset;
            const uint8_t command = p.command;
            // Counted up on the way by the auto-increment and broadcast commands.
            const uint16_t adp = p.counted ? static_cast<uint16_t>(p.adp + i) : p.adp;
            const uint16_t ado = p.ado;
            const uint16_t n = p.n;
            const size_t room = size - p.offset;
            uint8_t* data = datagram + DATAGRAM_HEADER;
            const size_t wkc_offset = DATAGRAM_HEADER + n;
            uint16_t wkc = ecat_get_u16(datagram, room, wkc_offset);

            // Read only for the configured-address commands: a long chain passes every datagram
            // through every slave, and most are auto-increment ones.
            auto configured_match = [&slave, adp] {
                const bool alias_enabled = slave.reg8(SIM_REG_DL_CONTROL + 3) & 0x01;
                return adp == slave.reg16(SIM_REG_STATION_ADDRESS) ||
                       (alias_enabled && adp == slave.reg16(SIM_REG_STATION_ALIAS));
            };
            access_kind kind = access_kind::none;
            bool addressed = false;
            switch (command) {
                case ECAT_CMD_APRD:
                    kind = access_kind::read;
                    addressed = adp == 0;
                    break;
                case ECAT_CMD_APWR:
                    kind = access_kind::write;
                    addressed = adp == 0;
                    break;
                case ECAT_CMD_APRW:
                    kind = access_kind::read_write;
                    addressed = adp == 0;
                    break;
                case ECAT_CMD_FPRD:
                    kind = access_kind::read;
                    addressed = configured_match();
                    break;
                case ECAT_CMD_FPWR:
                    kind = access_kind::write;
                    addressed = configured_match();
                    break;
                case ECAT_CMD_FPRW:
                    kind = access_kind::read_write;
                    addressed = configured_match();
                    break;
                case ECAT_CMD_BRD:
                    kind = access_kind::read_or;
                    addressed = true;
                    break;
                case ECAT_CMD_BWR:
                    kind = access_kind::write;
                    addressed = true;
                    break;
                case ECAT_CMD_BRW:
                    kind = access_kind::read_or_write;
                    addressed = true;
                    break;
                case ECAT_CMD_ARMW:
                    kind = access_kind::multiple;
                    addressed = adp == 0;
                    break;
                case ECAT_CMD_FRMW:
                    kind = access_kind::multiple;
                    addressed = configured_match();
                    break;
                default:
                    break;  // NOP; logical commands find no FMMU configured; unknown commands
            }
            if (kind != access_kind::none) {
                uint8_t memory[ECAT_LENGTH_MASK + 1];
                switch (kind) {
                    case access_kind::read:
                        if (addressed) {
                            slave.read(ado, data, n);
                            wkc += 1;
                        }
                        break;
                    case access_kind::write:
                        if (addressed) {
                            slave.write(ado, data, n);
                            wkc += 1;
                        }
                        break;
                    case access_kind::read_write:
                        if (addressed) {
                            // The memory's old content returns; the datagram's data is written.
                            slave.read(ado, memory, n);
                            slave.write(ado, data, n);
                            std::copy(memory, memory + n, data);
                            wkc += 3;
                        }
                        break;
                    case access_kind::read_or:
                        slave.read(ado, memory, n);
                        for (uint16_t b = 0; b < n; ++b)
                            data[b] |= memory[b];
                        wkc += 1;
                        break;
                    case access_kind::read_or_write:
                        slave.read(ado, memory, n);
                        slave.write(ado, data, n);
                        for (uint16_t b = 0; b < n; ++b)
                            data[b] |= memory[b];
                        wkc += 3;
                        break;
                    case access_kind::multiple:
                        // The addressed slave reads into the datagram, every other one writes it.
                        if (addressed) {
                            slave.read(ado, data, n);
                        } else {
                            slave.write(ado, data, n);
                        }
                        wkc += 1;
                        break;
                    case access_kind::none:
                        break;
                }
            }
            ecat_put_u16(datagram, room, wkc_offset, wkc);
        }
        slave.end_of_frame(now_us, faults_, counters_);
    }
    // Every slave the frame passed counted the position address of these commands up.
    for (const planned_datagram& p : plan_) {
        if (p.counted)
            ecat_put_u16(frame, size, p.offset + 2, static_cast<uint16_t>(p.adp + reach));
    }
    counters_.datagrams_processed += datagrams;
    // A reload this frame completed starts the unit's hold from now.
    advance_units(now_us);
    if (broken) {
        ++counters_.frames_silenced;
        return sim_outcome::lost;
    }
    // Port 0 of the first slave marks the returning frame: bit 1 of the source address.
    frame[ECAT_OFF_SOURCE] |= 0x02;
    ++counters_.frames_processed;
    return sim_outcome::reply;
}
