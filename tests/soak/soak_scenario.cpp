// Choosing a soak seed's world. Every choice comes from one splitmix64 stream seeded by the seed,
// in a fixed order, so a seed always means the same job.
//
// Which faults the protocol must ride out, and why the benign limits are what they are:
// - duplicated, late and foreign frames are dropped by the port's index routing, as long as a late
//   copy arrives before its datagram index comes round again (16 slots, one transaction at a time,
//   no resends without frame loss): at most 15 frames late;
// - a command that is not acknowledged goes again until it is, and gives up only once it has met
//   at least 3 missing acknowledges and 20 ms have passed since the word's first command. So the
//   NACKs one word meets are harmless when there are at most 2 of them, or when the last of them
//   is decided on within those 20 ms (soak_nack_runs_benign);
// - write-cycle NACKs: the EEPROM's write cycle starts when the previous word's write ends, and the
//   next word's first command may come right after that end (a busy run on the write delays the
//   end, not the master's next command), so they fall on the commands that start within `twr` of
//   the word's first one: one command each SOAK_NACK_CYCLE_MIN_US at most;
// - NACK bursts of at most 2, an acknowledged command between two bursts: a burst follows a word's
//   write-cycle NACKs at most once;
// - a busy run may fall on any command, a NACKed one too, and lengthens that command's cycle;
// - a busy interface must come free well inside the 20 ms wait for idle.
#include "soak_scenario.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "image_store.h"
#include "sii_register.h"

namespace {

int pick_weighted(sim_random& random, std::initializer_list<int> weights) {
    int total = 0;
    for (int w : weights)
        total += w;
    int draw = static_cast<int>(random.below(static_cast<uint64_t>(total)));
    int index = 0;
    for (int w : weights) {
        if (draw < w)
            return index;
        draw -= w;
        ++index;
    }
    return index - 1;
}

// Inclusive range.
int64_t pick_range(sim_random& random, int64_t low, int64_t high) {
    if (high <= low)
        return low;
    return low + static_cast<int64_t>(random.below(static_cast<uint64_t>(high - low + 1)));
}

double pick_probability(sim_random& random, double low, double high) {
    const double unit = static_cast<double>(random.next() >> 11) * (1.0 / 9007199254740992.0);
    return low + (high - low) * unit;
}

bool coin(sim_random& random, int percent) {
    return static_cast<int>(random.below(100)) < percent;
}

// The EEPROM size in bytes that a Size word declares (the job's rule, capped at 32768).
int declared_bytes(uint16_t size_word) {
    const int64_t bytes = (int64_t{size_word} + 1) * 128;
    return static_cast<int>(std::min<int64_t>(bytes, IMAGE_SIZE));
}

// Image contents with different amounts of repetition: repeated bytes are where a wrong read
// could pass for a right one.
std::vector<uint8_t> make_bytes(sim_random& random, size_t length, int kind) {
    std::vector<uint8_t> bytes(length);
    const size_t head = std::min<size_t>(length, 128 + random.below(1024));
    for (size_t i = 0; i < length; ++i) {
        switch (kind) {
            case 0:  // random throughout
                bytes[i] = static_cast<uint8_t>(random.next());
                break;
            case 1:  // a counting pattern
                bytes[i] = static_cast<uint8_t>(i * 7 + 3);
                break;
            case 2:  // a header and a few categories, then erased-looking 0xFF
                bytes[i] = i < head ? static_cast<uint8_t>(random.next()) : 0xFF;
                break;
            default:  // a header, then zeros
                bytes[i] = i < head ? static_cast<uint8_t>(random.next()) : 0x00;
                break;
        }
    }
    return bytes;
}

const char* const IMAGE_KINDS[] = {"random", "pattern", "ff-padded", "zero-padded"};

void set_size_word(std::vector<uint8_t>& image, uint16_t size_word) {
    if (image.size() > 124)
        image[124] = static_cast<uint8_t>(size_word & 0xFF);
    if (image.size() > 125)
        image[125] = static_cast<uint8_t>(size_word >> 8);
}

void choose_segment(sim_random& random, soak_scenario& s) {
    const int slave_kind = pick_weighted(random, {50, 35, 15});
    s.slaves = slave_kind == 0   ? 1
               : slave_kind == 1 ? static_cast<int>(pick_range(random, 2, 4))
                                 : static_cast<int>(pick_range(random, 5, 32));
    s.capacity = 128 << pick_weighted(random, {8, 10, 14, 16, 16, 12, 9, 7, 5, 3});
    s.read_bytes = coin(random, 50) ? 8 : 4;
    s.real_timing = coin(random, 85);
    static constexpr int64_t steps[] = {5, 10, 20, 30, 40};
    s.clock_step_us = steps[pick_weighted(random, {5, 20, 35, 25, 15})];
}

void choose_image(sim_random& random, soak_scenario& s) {
    // The size the Size word declares, mostly in keeping with the EEPROM.
    int declared = s.capacity;
    switch (pick_weighted(random, {50, 20, 8, 8, 4, 10})) {
        case 0:
            declared = std::min(s.capacity, static_cast<int>(IMAGE_SIZE));
            s.size_word = static_cast<uint16_t>(declared / 128 - 1);
            break;
        case 1:
            declared =
                128 * static_cast<int>(pick_range(
                          random, 1, std::min(s.capacity, static_cast<int>(IMAGE_SIZE)) / 128));
            s.size_word = static_cast<uint16_t>(declared / 128 - 1);
            break;
        case 2:  // declares more than the EEPROM holds (when there is more to declare)
            declared = 128 * static_cast<int>(pick_range(
                                 random, std::min(s.capacity, static_cast<int>(IMAGE_SIZE)) / 128,
                                 IMAGE_SIZE / 128));
            s.size_word = static_cast<uint16_t>(declared / 128 - 1);
            break;
        case 3:
            s.size_word = static_cast<uint16_t>(random.next());
            break;
        case 4:
            s.size_word = 0;
            break;
        default:
            s.size_word = static_cast<uint16_t>(pick_range(random, 255, 0xFFFF));
            break;
    }
    declared = declared_bytes(s.size_word);

    int64_t length = declared;
    switch (pick_weighted(random, {35, 15, 12, 8, 6, 5, 3, 4, 8})) {
        case 0:
            length = declared;
            break;
        case 1:  // longer than declared, still inside the EEPROM when it can be
            length = declared +
                     pick_range(random, 1, std::max(1, std::min(s.capacity - declared, 4096)));
            break;
        case 2:
            length = pick_range(random, 0, declared - 1);
            break;
        case 3:
            length = pick_range(random, 0, IMAGE_SIZE);
            break;
        case 4:  // too short to hold the Size word, or just reaching it
            length = pick_range(random, 0, 126);
            break;
        case 5:  // longer than the EEPROM: the addresses wrap
            length = std::min<int64_t>(s.capacity + pick_range(random, 1, 4096), IMAGE_SIZE);
            break;
        case 6:  // longer than the image store: only the first 32768 bytes count
            length = pick_range(random, IMAGE_SIZE + 1, IMAGE_SIZE + 1200);
            break;
        case 7:
            length = declared - 1;
            break;
        default:
            length = declared + 1;
            break;
    }
    const int kind = pick_weighted(random, {30, 20, 25, 25});
    s.image_kind = IMAGE_KINDS[kind];
    s.image = make_bytes(random, static_cast<size_t>(length), kind);
    set_size_word(s.image, s.size_word);
    s.size_word_in_file = s.image.size() > 125;
}

void choose_initial_eeprom(sim_random& random, soak_scenario& s) {
    switch (pick_weighted(random, {30, 20, 15, 10, 25})) {
        case 0:
            s.initial_eeprom_kind = "blank";
            s.initial_eeprom.clear();
            break;
        case 1:
            s.initial_eeprom_kind = "random";
            s.initial_eeprom = make_bytes(random, static_cast<size_t>(s.capacity), 0);
            break;
        case 2:
            s.initial_eeprom_kind = "partial";
            s.initial_eeprom =
                make_bytes(random, static_cast<size_t>(pick_range(random, 1, s.capacity)), 0);
            break;
        case 3:
            s.initial_eeprom_kind = "zeros";
            s.initial_eeprom.assign(static_cast<size_t>(s.capacity), 0);
            break;
        default: {
            // An image programmed earlier, with a Size word of its own.
            s.initial_eeprom_kind = "earlier-image";
            s.initial_eeprom = make_bytes(random, static_cast<size_t>(s.capacity),
                                          static_cast<int>(random.below(4)));
            set_size_word(s.initial_eeprom,
                          static_cast<uint16_t>(pick_range(random, 0, s.capacity / 128 - 1)));
            break;
        }
    }
}

void choose_prior_buffers(sim_random& random, soak_scenario& s) {
    s.prior_work.assign(IMAGE_SIZE, 0);
    s.prior_reference.assign(IMAGE_SIZE, 0);
    switch (pick_weighted(random, {30, 30, 25, 15})) {
        case 0:  // a fresh process
            break;
        case 1:  // anything
            for (auto& b : s.prior_work)
                b = static_cast<uint8_t>(random.next());
            for (auto& b : s.prior_reference)
                b = static_cast<uint8_t>(random.next());
            break;
        case 2: {  // an earlier file and what its read-back left in the work image
            const auto earlier =
                make_bytes(random, static_cast<size_t>(pick_range(random, 0, IMAGE_SIZE)),
                           static_cast<int>(random.below(4)));
            std::copy(earlier.begin(), earlier.end(), s.prior_reference.begin());
            s.prior_work = s.prior_reference;
            for (int i = 0; i < 8; ++i)
                s.prior_work[random.below(IMAGE_SIZE)] ^= 0x5A;
            break;
        }
        default:  // the same slave programmed before: the reference holds what its EEPROM holds
            std::copy(s.initial_eeprom.begin(),
                      s.initial_eeprom.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                     s.initial_eeprom.size(), IMAGE_SIZE)),
                      s.prior_reference.begin());
            s.prior_work = s.prior_reference;
            break;
    }
    s.prior_slaves_found = coin(random, 50) ? 0 : static_cast<int32_t>(pick_range(random, 1, 8));
}

// The faults the protocol must ride out; `share` percent of each kind.
void add_benign_faults(sim_random& random, soak_scenario& s, int share) {
    sim_faults& f = s.faults;
    if (coin(random, share))
        f.duplicate_reply = pick_probability(random, 0.01, 0.3);
    if (coin(random, share)) {
        f.late_reply = pick_probability(random, 0.01, 0.2);
        f.late_reply_frames = static_cast<uint32_t>(pick_range(random, 1, SOAK_BENIGN_LATE_FRAMES));
    }
    if (coin(random, share))
        f.foreign_frame = pick_probability(random, 0.01, 0.3);
    if (coin(random, share)) {
        f.nack_burst = pick_probability(random, 0.001, 0.05);
        f.nack_burst_length = static_cast<uint32_t>(pick_range(random, 1, SOAK_BENIGN_NACK_BURST));
        s.nack_gap = true;
    }
    if (coin(random, share)) {
        f.busy_stuck = pick_probability(random, 0.001, 0.05);
        f.busy_stuck_us = static_cast<uint32_t>(pick_range(random, 1, SOAK_BENIGN_BUSY_STUCK_US));
    }
}

// The longest write cycle that cannot cost a word 3 NACKs: its commands come at least
// SOAK_NACK_CYCLE_MIN_US apart.
constexpr uint32_t TWR_TWO_NACKS_MAX_US = 2 * SOAK_NACK_CYCLE_MIN_US - 1;
// Slow write cycles reach well past the 20 ms a word is repeated for.
constexpr uint32_t SLOW_TWR_MAX_US = 2 * SII_NACK_WINDOW_US;

void choose_write_cycle(sim_random& random, soak_scenario& s, bool slow) {
    if (slow) {
        s.twr_us =
            static_cast<uint32_t>(pick_range(random, SOAK_BENIGN_TWR_US + 1, SLOW_TWR_MAX_US));
    } else if (s.faults.nack_burst > 0 && s.nack_gap) {
        s.twr_us = static_cast<uint32_t>(pick_range(random, 0, SOAK_BENIGN_TWR_WITH_NACKS_US));
    } else {
        // A long busy run on the word's last write-cycle NACK leaves less of the window.
        const int64_t busy_us = s.faults.busy_stuck > 0 ? s.faults.busy_stuck_us : 0;
        const int64_t limit =
            std::clamp<int64_t>(SII_NACK_WINDOW_US - SOAK_NACK_CYCLE_MAX_US - busy_us - 1,
                                TWR_TWO_NACKS_MAX_US, SOAK_BENIGN_TWR_US);
        s.twr_us = coin(random, 40) ? 0 : static_cast<uint32_t>(pick_range(random, 1, limit));
    }
}

// Roughly how many frames the job sends: where a slave falling silent can land.
int64_t frames_estimate(const soak_scenario& s) {
    const int64_t words = std::min<int64_t>(static_cast<int64_t>(s.image.size()), IMAGE_SIZE) / 2;
    return 10 + 6 * words + 6 * (IMAGE_SIZE / 8);
}

void choose_faults(sim_random& random, soak_scenario& s) {
    s.faults = sim_faults{};
    s.faults.seed = random.next();
    const int profile = pick_weighted(random, {15, 40, 45});
    if (profile == 0) {
        s.fault_kind = "none";
        choose_write_cycle(random, s, false);
        return;
    }
    if (profile == 1) {
        s.fault_kind = "benign";
        add_benign_faults(random, s, 50);
        choose_write_cycle(random, s, false);
        return;
    }
    s.fault_kind = "destructive:";
    add_benign_faults(random, s, 30);
    bool slow = false;
    sim_faults& f = s.faults;
    const int count = static_cast<int>(pick_range(random, 1, 3));
    for (int i = 0; i < count; ++i) {
        switch (pick_weighted(random, {30, 12, 12, 8, 8, 8, 8, 6, 8})) {
            case 0: {  // frame loss, 0-30 % in all
                const double total = pick_probability(random, 0.001, 0.3);
                const double share = pick_probability(random, 0.0, 1.0);
                f.request_loss = total * share;
                f.reply_loss = total * (1.0 - share);
                s.fault_kind += "loss,";
                break;
            }
            case 1:
                f.silent_slave = static_cast<int>(pick_range(random, 1, s.slaves));
                // Now and then at once: no slave to count, or none left right after the count.
                f.silent_after_frame = static_cast<uint64_t>(
                    coin(random, 15) ? pick_range(random, 0, 3)
                                     : pick_range(random, 0, frames_estimate(s)));
                f.silence =
                    coin(random, 50) ? sim_silence::frames_lost : sim_silence::not_processing;
                s.fault_kind += "silence,";
                break;
            case 2:
                f.bit_flip = pick_probability(random, 0.0005, 0.05);
                s.fault_kind += "bit-flips,";
                break;
            case 3:
                f.busy_stuck = pick_probability(random, 0.001, 0.02);
                f.busy_stuck_us =
                    static_cast<uint32_t>(pick_range(random, SOAK_BENIGN_BUSY_STUCK_US + 1, 60000));
                s.fault_kind += "long-busy,";
                break;
            case 4:
                f.nack_burst = pick_probability(random, 0.001, 0.02);
                f.nack_burst_length =
                    static_cast<uint32_t>(pick_range(random, SOAK_BENIGN_NACK_BURST + 1, 6));
                s.nack_gap = false;
                s.fault_kind += "long-nack-bursts,";
                break;
            case 5:
                slow = true;
                s.fault_kind += "slow-write-cycle,";
                break;
            case 6:  // short bursts that may follow one another without a gap
                f.nack_burst = pick_probability(random, 0.01, 0.2);
                f.nack_burst_length =
                    static_cast<uint32_t>(pick_range(random, 1, SOAK_BENIGN_NACK_BURST));
                s.nack_gap = false;
                s.fault_kind += "chained-nacks,";
                break;
            case 7:  // short bursts on top of write-cycle NACKs
                f.nack_burst = pick_probability(random, 0.005, 0.05);
                f.nack_burst_length =
                    static_cast<uint32_t>(pick_range(random, 1, SOAK_BENIGN_NACK_BURST));
                s.nack_gap = true;
                s.twr_us = static_cast<uint32_t>(
                    pick_range(random, SOAK_BENIGN_TWR_WITH_NACKS_US + 1, SOAK_BENIGN_TWR_US));
                s.fault_kind += "nacks-in-write-cycle,";
                break;
            default: {  // every command for one word lost (writes, reads or both)
                const int64_t words = std::max<int64_t>(
                    1,
                    std::min<int64_t>(std::min<int64_t>(s.image.size(), IMAGE_SIZE), s.capacity) /
                        2);
                s.lost_word = words > 64 && coin(random, 80) ? pick_range(random, 64, words - 1)
                                                             : pick_range(random, 0, words - 1);
                const int which = pick_weighted(random, {50, 25, 25});
                s.lose_writes = which != 2;
                s.lose_reads = which != 1;
                s.fault_kind += "lost-commands,";
                break;
            }
        }
    }
    if (s.fault_kind.back() == ',')
        s.fault_kind.pop_back();
    // Lost frames and silent slaves turn most polls into waits that run to their deadlines; a
    // coarser clock keeps such jobs cheap without changing what they exercise.
    if (f.request_loss > 0 || f.reply_loss > 0 || f.silent_slave != 0) {
        static constexpr int64_t coarse_steps[] = {30, 50, 80};
        s.clock_step_us = coarse_steps[pick_weighted(random, {30, 40, 30})];
    }
    const uint32_t fixed_twr = s.twr_us;
    choose_write_cycle(random, s, slow);
    if (fixed_twr > SOAK_BENIGN_TWR_WITH_NACKS_US && !slow)
        s.twr_us = fixed_twr;
}

// Judged from the fault configuration as it finally stands, not from the profile's name.
bool faults_benign(const soak_scenario& s) {
    const sim_faults& f = s.faults;
    if (f.request_loss > 0 || f.reply_loss > 0 || f.silent_slave != 0 || f.bit_flip > 0 ||
        s.lost_word >= 0) {
        return false;
    }
    if (f.busy_stuck > 0 && f.busy_stuck_us > SOAK_BENIGN_BUSY_STUCK_US)
        return false;
    if (f.late_reply > 0 && f.late_reply_frames > SOAK_BENIGN_LATE_FRAMES)
        return false;
    const bool bursts = f.nack_burst > 0;
    if (bursts && (f.nack_burst_length > SOAK_BENIGN_NACK_BURST || !s.nack_gap))
        return false;
    return soak_nack_runs_benign(s.twr_us, bursts ? f.nack_burst_length : 0,
                                 f.busy_stuck > 0 ? f.busy_stuck_us : 0);
}

}  // namespace

bool soak_nack_runs_benign(uint32_t twr_us, uint32_t burst_length, uint32_t busy_us) {
    // Write-cycle NACKs: the commands that start within twr of the word's first command; then at
    // most one burst.
    const int64_t cycle_nacks = twr_us == 0 ? 0 : twr_us / SOAK_NACK_CYCLE_MIN_US + 1;
    if (cycle_nacks + burst_length < SII_NACKS_MIN)
        return true;
    // The last write-cycle NACK's command starts before twr; its cycle and the burst's each take
    // at most a cycle and a busy run. The decision after the last of them must come inside the
    // window.
    const int64_t last_decision_us =
        int64_t{twr_us} + (int64_t{burst_length} + 1) * (SOAK_NACK_CYCLE_MAX_US + busy_us);
    return last_decision_us < int64_t{SII_NACK_WINDOW_US};
}

soak_scenario soak_choose_scenario(uint64_t seed) {
    soak_scenario s;
    s.seed = seed;
    sim_random random(seed ^ 0x51A4C0DE5EED5EEDULL);
    choose_segment(random, s);
    choose_image(random, s);
    choose_initial_eeprom(random, s);
    choose_prior_buffers(random, s);
    choose_faults(random, s);
    s.benign = faults_benign(s);
    // Drawn last, so that every other draw of a seed stays what it was.
    if (coin(random, 50)) {
        s.latency_us = static_cast<uint32_t>(pick_range(random, 0, SOAK_LATENCY_MAX_US));
        s.latency_jitter_us =
            coin(random, 50) ? static_cast<uint32_t>(pick_range(random, 0, 100)) : 0;
    }
    return s;
}

std::string soak_adapter_name(const soak_scenario& s, const std::string& eeprom_path) {
    std::string name =
        "sim:slaves=" + std::to_string(s.slaves) + ",size=" + std::to_string(s.capacity) +
        ",read=" + std::to_string(s.read_bytes) + ",timing=" + (s.real_timing ? "real" : "fast") +
        ",twr=" + std::to_string(s.twr_us);
    if (s.latency_us > 0 || s.latency_jitter_us > 0) {
        name += ",latency=" + std::to_string(s.latency_us) + ":" +
                std::to_string(s.latency_jitter_us);
    }
    if (!s.initial_eeprom.empty())
        name += ",eeprom=" + eeprom_path;
    return name;
}

std::string soak_describe(const soak_scenario& s) {
    const sim_faults& f = s.faults;
    char line[768];
    std::snprintf(line, sizeof line,
                  "slaves=%d size=%d read=%d timing=%s twr=%u latency=%u:%u step=%lld image=%zu(%s) "
                  "sizeword=%s0x%04X eeprom=%s prior-slaves=%d faults=%s%s "
                  "[loss=%.3f/%.3f dup=%.3f late=%.3f/%u foreign=%.3f nack=%.3f/%u%s "
                  "busy=%.3f/%u flip=%.4f silent=%d@%llu/%s lost-word=%lld%s%s]",
                  s.slaves, s.capacity, s.read_bytes, s.real_timing ? "real" : "fast", s.twr_us,
                  s.latency_us, s.latency_jitter_us, static_cast<long long>(s.clock_step_us), s.image.size(), s.image_kind.c_str(),
                  s.size_word_in_file ? "" : "(not in file)", s.size_word,
                  s.initial_eeprom_kind.c_str(), s.prior_slaves_found, s.fault_kind.c_str(),
                  s.benign ? " (benign)" : "", f.request_loss, f.reply_loss, f.duplicate_reply,
                  f.late_reply, f.late_reply_frames, f.foreign_frame, f.nack_burst,
                  f.nack_burst_length, s.nack_gap ? "+gap" : "", f.busy_stuck, f.busy_stuck_us,
                  f.bit_flip, f.silent_slave, static_cast<unsigned long long>(f.silent_after_frame),
                  f.silence == sim_silence::frames_lost ? "lost" : "idle",
                  static_cast<long long>(s.lost_word), s.lose_writes ? "/writes" : "",
                  s.lose_reads ? "/reads" : "");
    return line;
}
