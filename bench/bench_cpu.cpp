// The benchmark's CPU accounting: the process's and the thread's CPU time, and the share spent
// inside the in-process segment's frame processing (the simulator's, not the engine's).
#include <sys/resource.h>
#include <time.h>

#include "bench_scenarios.h"

namespace {

class sim_cpu_counter final : public capture_device {
  public:
    sim_cpu_counter(std::unique_ptr<capture_device> inner, int64_t& sim_cpu_us)
        : inner_(std::move(inner)), sim_cpu_us_(sim_cpu_us) {}
    int send(const uint8_t* frame, int length) override {
        const int64_t before = bench_thread_cpu_us();
        const int result = inner_->send(frame, length);
        sim_cpu_us_ += bench_thread_cpu_us() - before;
        return result;
    }
    capture_receive_result receive(capture_packet& packet) override {
        return inner_->receive(packet);
    }
    int selectable_fd() const override { return inner_->selectable_fd(); }
    void use_time_source(ecat_time_source* source) override { inner_->use_time_source(source); }
    int64_t next_packet_due_us() const override { return inner_->next_packet_due_us(); }

  private:
    std::unique_ptr<capture_device> inner_;
    int64_t& sim_cpu_us_;
};

}  // namespace

int64_t bench_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

int64_t bench_thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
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
    result.sim_cpu_pct = 100.0 * static_cast<double>(sim_cpu_us) / wall;
    result.engine_cpu_pct = result.cpu_pct - result.sim_cpu_pct;
}
