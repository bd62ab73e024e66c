// The workbench's scan of a simulated segment, timed from the command to the drawn rows (the
// headers) and to the scan's end (the devices' names from their EEPROMs too): to set beside
// `quorvel slaves --adapter sim:slaves=N` (not a test).
// Usage: quorvel-bench-workbench-scan [SLAVES] [ROUNDS] [IMAGE] (IMAGE: every EEPROM holds it)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sim_backend.h"
#include "workbench_presenter.h"

int main(int argc, char** argv) {
    const int slaves = argc > 1 ? std::atoi(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (slaves < 1 || rounds < 1 || argc > 4) {
        std::fprintf(stderr, "usage: quorvel-bench-workbench-scan [SLAVES] [ROUNDS] [IMAGE]\n");
        return 2;
    }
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
    std::string adapter = "sim:slaves=" + std::to_string(slaves);
    if (argc > 3)
        adapter += std::string(",eeprom=") + argv[3];
    presenter.set_adapter(adapter);
    std::chrono::steady_clock::time_point rows_drawn;
    bool drawn = false;
    presenter.set_listener([&](workbench_change change) {
        if (change == workbench_change::slaves && !drawn && !presenter.rows().empty()) {
            drawn = true;
            rows_drawn = std::chrono::steady_clock::now();
        }
    });
    for (int round = 0; round < rounds; ++round) {
        drawn = false;
        const auto start = std::chrono::steady_clock::now();
        presenter.scan();
        while (presenter.busy()) {
            std::unique_lock<std::mutex> lock(mutex);
            woken.wait(lock, [&] { return pending; });
            pending = false;
            lock.unlock();
            presenter.drain();
        }
        const auto end = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        const double rows_ms =
            std::chrono::duration<double, std::milli>((drawn ? rows_drawn : end) - start).count();
        std::printf("round %d: %zu slaves in the table in %.1f ms, with their names in %.1f ms%s\n",
                    round + 1, presenter.rows().size(), rows_ms, ms,
                    round == 0 ? " (the adapter opened in this round)" : "");
    }
    return 0;
}
