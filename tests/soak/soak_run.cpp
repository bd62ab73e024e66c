// Running one soak seed on the simulated segment under the virtual clock.
#include "soak_run.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "ecat_context.h"
#include "ecat_port.h"
#include "image_store.h"
#include "programming_job.h"
#include "sii_job_forms.h"
#include "sim_backend.h"
#include "soak_capture.h"
#include "soak_oracle.h"
#include "time_source.h"

namespace {

// Virtual time at which a seed's job starts: past a few seconds, so that the stamps carry.
constexpr int64_t CLOCK_START_US = 7 * 1000000 + 999000;

// The log control: keeps the last text; pumps have nothing to dispatch.
class soak_log final : public log_control {
  public:
    // Holds only the most recent text; soak_run_seed later passes it to the oracle as the job's
    // final log text.
    std::string text;
    int updates = 0;
    // Each call replaces the whole text rather than appending, and counts the call so the number
    // of log updates can be reported.
    void set_text(const std::string& new_text) override {
        text = new_text;
        ++updates;
    }
    void pump_pending_messages() override {}
};

// Truncates any earlier file at the path; the returned stream state is false if opening or writing
// failed.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string fault_counters(const sim_counters& c) {
    char text[512];
    // snprintf cuts the line to fit the 512-byte buffer rather than overrunning it.
    std::snprintf(text, sizeof text,
                  "frames=%llu lost=%llu/%llu dup=%llu late=%llu foreign=%llu nacks=%llu busy=%llu "
                  "flips=%llu silenced=%llu commands=%llu words=%llu",
                  static_cast<unsigned long long>(c.frames_seen),
                  static_cast<unsigned long long>(c.requests_lost),
                  static_cast<unsigned long long>(c.replies_lost),
                  static_cast<unsigned long long>(c.replies_duplicated),
                  static_cast<unsigned long long>(c.replies_late),
                  static_cast<unsigned long long>(c.foreign_frames),
                  static_cast<unsigned long long>(c.nacks_injected),
                  static_cast<unsigned long long>(c.busy_stuck_injected),
                  static_cast<unsigned long long>(c.bits_flipped),
                  static_cast<unsigned long long>(c.frames_silenced),
                  static_cast<unsigned long long>(c.eeprom_commands),
                  static_cast<unsigned long long>(c.eeprom_words_written));
    return text;
}

}  // namespace

soak_seed_result soak_run_seed(const soak_scenario& s, const std::string& directory,
                               const std::string& reproduce, const soak_sabotage& sabotage) {
    soak_seed_result result;
    const std::string image_path = directory + "/image.bin";
    const std::string eeprom_path = directory + "/eeprom.bin";
    // A scenario with an empty initial EEPROM writes no EEPROM file, and soak_adapter_name then
    // leaves out the eeprom= part of the adapter name.
    if (!write_file(image_path, s.image) ||
        (!s.initial_eeprom.empty() && !write_file(eeprom_path, s.initial_eeprom))) {
        result.verdict = "harness-error";
        result.breaches.push_back("cannot write the seed's files in " + directory);
        return result;
    }

    // What earlier jobs of this process would have left behind.
    std::memcpy(image_work, s.prior_work.data(), IMAGE_SIZE);
    // Both prior buffers are built with IMAGE_SIZE bytes by choose_prior_buffers, which these
    // copies rely on.
    std::memcpy(image_reference, s.prior_reference.data(), IMAGE_SIZE);
    ecat_slaves_found = s.prior_slaves_found;

    // The scale goes into the expectation for soak_check's bound and also into the live bound the
    // watch uses, so a self-test scale below 1 moves both.
    soak_expectation expectation = soak_expect(s);
    expectation.bound_scale = sabotage.bound_scale;
    expectation.live_bound_us =
        static_cast<int64_t>(static_cast<double>(expectation.live_bound_us) * sabotage.bound_scale);
    ecat_virtual_time clock(CLOCK_START_US, s.clock_step_us);
    soak_watch watch;
    watch.clock = &clock;
    watch.start_us = clock.peek_us();
    watch.bound_us = expectation.live_bound_us;
    watch.nack_gap = s.nack_gap;
    watch.lost_word = s.lost_word;
    watch.lose_writes = s.lose_writes;
    watch.lose_reads = s.lose_reads;
    watch.read_words = s.read_bytes / 2;
    watch.scratch_directory = directory;
    watch.runaway_line = "soak: breach seed " + std::to_string(s.seed) +
                         ": the job never ends (still running long after its virtual-time bound); "
                         "reproduce: " +
                         reproduce;
    // The capture watch and the open hook are installed before the job and removed right after it,
    // so no later seed sees this seed's faults or watch.
    soak_capture_install(&watch);
    const sim_faults faults = s.faults;
    // The faults are copied into the lambda, so the hook still holds them when the segment opens
    // during the job.
    sim_set_open_hook([faults](sim_segment& segment) { segment.set_faults(faults); });

    soak_log log;
    soak_observation o;
    {
        // The virtual clock is the time source only inside this block; the duration is read before
        // the guard goes away.
        ecat_clock_source_guard guard(clock);
        const std::string adapter = soak_adapter_name(s, eeprom_path);
        o.job_ran = run_programming_job(adapter.c_str(), image_path.c_str(), log, o.outcome);
        o.virtual_us = clock.peek_us() - watch.start_us;
    }
    sim_set_open_hook({});
    soak_capture_install(nullptr);

    o.final_text = log.text;
    o.log_updates = log.updates;
    // Only a single open with a live segment counts; the EEPROM is read from slave 1 of that
    // segment.
    o.segment_opened = watch.opens == 1 && watch.segment != nullptr;
    if (o.segment_opened)
        o.eeprom = watch.segment->slave(1).eeprom();
    o.work_after.assign(image_work, image_work + IMAGE_SIZE);
    o.reference_after.assign(image_reference, image_reference + IMAGE_SIZE);
    o.last_read_failed_steps = sii_last_read_failed_steps();
    o.port_open_after = ecat_port_is_open(ecat_link_port);
    // Starts true and turns false if any slot of the link port is in a state other than free.
    o.slots_free_after = true;
    for (const slot_state state : ecat_link_port.states) {
        if (state != SLOT_FREE)
            o.slots_free_after = false;
    }
    o.overran = watch.overran;

    result.verdict = soak_verdict(o.final_text);
    // Damages only the observed copy, after the verdict is taken from the log. Example: seed 3
    // with 2048 verified bytes gives 3*7919 % 2048 = 1229, so bit 0x10 of EEPROM byte 1229 flips,
    // and soak_check must then report a false success.
    if (sabotage.corrupt_eeprom && result.verdict == "verified" && !o.eeprom.empty()) {
        const auto verified = static_cast<uint64_t>(image_eeprom_size());
        o.eeprom[(s.seed * 7919 % verified) % o.eeprom.size()] ^= 0x10;
    }
    result.breaches = soak_check(s, expectation, o);
    result.virtual_us = o.virtual_us;
    result.frames = watch.frames_sent;
    if (watch.segment)
        result.detail = fault_counters(watch.segment->counters());
    result.detail += " commands-lost=" + std::to_string(watch.commands_lost) +
                     " polls=" + std::to_string(watch.polls);
    // Uses the observation as soak_check saw it, including any sabotaged byte.
    result.misread_bytes = soak_misread_bytes(o);
    result.log_text = o.final_text;

    // The segment (and its EEPROM copy) is not needed past this seed.
    watch.segment.reset();
    // Both files are removed even when no EEPROM file was written; the return value of remove is
    // ignored.
    std::remove(image_path.c_str());
    std::remove(eeprom_path.c_str());
    return result;
}
