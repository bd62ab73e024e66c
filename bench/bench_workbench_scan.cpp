// The workbench's scan of a simulated segment, timed from the command to the drawn rows: to set
// beside `quorvel slaves --adapter sim:slaves=N` (not a test).
// Usage: quorvel-bench-workbench-scan [SLAVES] [ROUNDS]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim_backend.h"
#include "workbench_presenter.h"

int main(int argc, char** argv) {
    const int slaves = argc > 1 ? std::atoi(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    sim_register_capture_backend();
    memory_settings settings;
    std::mutex mutex;
    std::condition_variable woken;
    bool pending = false;
    workbench_presenter presenter(settings, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        pending = true;
        woken.notify_one();
    });
    presenter.set_adapter("sim:slaves=" + std::to_string(slaves));
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        presenter.scan();
        while (presenter.busy()) {
            std::unique_lock<std::mutex> lock(mutex);
            woken.wait(lock, [&] { return pending; });
            pending = false;
            lock.unlock();
            presenter.drain();
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("round %d: %zu slaves scanned in %.1f ms%s\n", round + 1,
                    presenter.rows().size(), ms,
                    round == 0 ? " (the adapter opened in this round)" : "");
    }
    return 0;
}
