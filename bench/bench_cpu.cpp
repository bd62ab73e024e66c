// The benchmark's CPU accounting: the process's CPU time, and the time spent inside the
// in-process segment's frame processing (the simulator's, not the engine's).
#include <algorithm>
#include <chrono>

#include "bench_scenarios.h"
#include "platform_process.h"

namespace {

class sim_cpu_counter final : public capture_device {
  public:
    sim_cpu_counter(std::unique_ptr<capture_device> inner, int64_t& sim_cpu_us)
        : inner_(std::move(inner)), sim_cpu_us_(sim_cpu_us) {}
    // The segment processes the frame on the calling thread, start to end, inside send: the
    // time that takes on the monotonic clock is its CPU time. A thread CPU clock would be no
    // better and costs far more where it is read through the system (under Wine a server call
    // and a /proc read, tens of microseconds on every frame: the engine's time would grow by it).
    int send(const uint8_t* frame, int length) override {
        const auto before = std::chrono::steady_clock::now();
        const int result = inner_->send(frame, length);
        const int64_t took_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - before)
                                    .count();
        // Counted in nanoseconds, so that a few microseconds a frame are not rounded away.
        sim_cpu_us_ += (sim_ns_ + took_ns) / 1000 - sim_ns_ / 1000;
        sim_ns_ += took_ns;
        return result;
    }
    capture_receive_result receive(capture_packet& packet) override {
        return inner_->receive(packet);
    }
    bool wait_for_packet(int64_t timeout_us) override {
        return inner_->wait_for_packet(timeout_us);
    }
    bool close(std::string& error) override { return inner_->close(error); }
    void use_time_source(ecat_time_source* source) override { inner_->use_time_source(source); }
    int64_t next_packet_due_us() const override { return inner_->next_packet_due_us(); }

  private:
    std::unique_ptr<capture_device> inner_;
    int64_t& sim_cpu_us_;
    int64_t sim_ns_ = 0;
};

}  // namespace

int64_t bench_cpu_us() {
    return platform_process_cpu_us();
}

std::unique_ptr<capture_device> bench_count_sim_cpu(std::unique_ptr<capture_device> inner,
                                                    int64_t& sim_cpu_us) {
    return std::make_unique<sim_cpu_counter>(std::move(inner), sim_cpu_us);
}

void bench_set_cpu(bench_result& result, int64_t wall_us, int64_t cpu_us, int64_t sim_cpu_us) {
    if (wall_us <= 0)
        return;
    const double wall = static_cast<double>(wall_us);
    result.cpu_pct = 100.0 * static_cast<double>(cpu_us) / wall;
    // The segment's time is counted by the clock inside its send; a preemption there can make it
    // exceed the process's CPU time, which bounds it.
    result.sim_cpu_pct = std::min(result.cpu_pct, 100.0 * static_cast<double>(sim_cpu_us) / wall);
    result.engine_cpu_pct = result.cpu_pct - result.sim_cpu_pct;
}
