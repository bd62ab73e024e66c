// The soak's capture backend: the simulator's device for "sim" names, watched.
#include "soak_capture.h"

#include <cstdio>
#include <filesystem>

#include "capture_device.h"
#include "ecat_frame.h"
#include "sim_backend.h"

namespace {

constexpr uint16_t SII_COMMAND_REGISTER = 0x0502;  // EEPROM Control/Status

// Once past its bound, every call moves the clock on by this much, so that each remaining wait
// ends at its first poll and the job runs out quickly.
constexpr int64_t OVERRUN_STRIDE_US = 1000000;
// Calls after the bound before the job is taken to be stuck for good.
constexpr uint64_t OVERRUN_CALLS_MAX = 20000000;

soak_watch* current_watch = nullptr;

class soak_device final : public capture_device {
  public:
    soak_device(std::unique_ptr<capture_device> inner, soak_watch* watch)
        : inner_(std::move(inner)), watch_(watch) {}

    int send(const uint8_t* frame, int length) override {
        if (watch_ != nullptr) {
            ++watch_->frames_sent;
            check_bound();
        }
        if (watch_ != nullptr && targeted_loss(frame, length)) {
            ++watch_->commands_lost;
            return 0;  // sent, and lost on the way
        }
        const int result = inner_->send(frame, length);
        if (watch_ != nullptr && watch_->nack_gap)
            keep_nack_gap();
        return result;
    }

    capture_receive_result receive(capture_packet& packet) override {
        if (watch_ != nullptr) {
            ++watch_->polls;
            check_bound();
        }
        return inner_->receive(packet);
    }

  private:
    void check_bound() {
        soak_watch& w = *watch_;
        if (w.clock == nullptr)
            return;
        if (!w.overran && w.clock->peek_us() - w.start_us > w.bound_us) {
            w.overran = true;
            overrun_calls_ = 0;
        }
        if (!w.overran)
            return;
        w.clock->advance_us(OVERRUN_STRIDE_US);
        if (++overrun_calls_ > OVERRUN_CALLS_MAX) {
            std::fprintf(stdout, "%s\n", w.runaway_line.c_str());
            std::error_code ignored;
            if (!w.scratch_directory.empty())
                std::filesystem::remove_all(w.scratch_directory, ignored);
            std::fflush(stdout);
            _exit(3);
        }
    }

    // An APWR of the 6-byte command block to EEPROM Control/Status whose command and word address
    // the watch wants lost.
    bool targeted_loss(const uint8_t* frame, int length) const {
        const soak_watch& w = *watch_;
        if (w.lost_word < 0 || frame == nullptr || length < ECAT_OFF_DATA + 6)
            return false;
        const auto size = static_cast<size_t>(length);
        if (frame[ECAT_OFF_COMMAND] != ECAT_CMD_APWR ||
            ecat_get_u16(frame, size, ECAT_OFF_ADO) != SII_COMMAND_REGISTER ||
            (ecat_get_u16(frame, size, ECAT_OFF_LENGTH) & 0x07FF) != 6) {
            return false;
        }
        const uint16_t command = ecat_get_u16(frame, size, ECAT_OFF_DATA) & 0x0700;
        const int64_t word = ecat_get_u16(frame, size, ECAT_OFF_DATA + 2);
        if (command == 0x0200)
            return w.lose_writes && word == w.lost_word;
        if (command == 0x0100) {
            return w.lose_reads && w.lost_word >= word && w.lost_word < word + w.read_words;
        }
        return false;
    }

    // The segment decides on a NACK while it processes the frame just sent; the decision on the
    // next command is switched off until a command has gone by without an injected NACK.
    void keep_nack_gap() {
        soak_watch& w = *watch_;
        if (!w.segment)
            return;
        const sim_counters& counters = w.segment->counters();
        sim_fault_state& faults = w.segment->fault_state();
        if (counters.nacks_injected != w.nacks_seen) {
            w.nacks_seen = counters.nacks_injected;
            w.nack_seen = true;
            w.commands_at_last_nack = counters.eeprom_commands;
        }
        const bool hold = faults.nack_burst_left > 0 ||
                          (w.nack_seen && counters.eeprom_commands == w.commands_at_last_nack);
        faults.config.nack_burst = hold ? 0.0 : w.nack_probability;
    }

    std::unique_ptr<capture_device> inner_;
    soak_watch* watch_;
    uint64_t overrun_calls_ = 0;
};

bool soak_accepts(std::string_view name) {
    return sim_adapter_name(name);
}

std::unique_ptr<capture_device> soak_open(std::string_view name, std::string& error) {
    auto inner = sim_capture_open_name(name, error);
    if (!inner)
        return nullptr;
    if (current_watch != nullptr) {
        ++current_watch->opens;
        current_watch->segment = sim_last_opened_segment();
        current_watch->nack_probability =
            current_watch->segment ? current_watch->segment->faults().nack_burst : 0.0;
    }
    return std::make_unique<soak_device>(std::move(inner), current_watch);
}

}  // namespace

void soak_capture_install(soak_watch* watch) {
    sim_register_capture_backend();
    // Registered after the simulator's, so asked first.
    capture_register_backend({soak_accepts, soak_open});
    current_watch = watch;
}
