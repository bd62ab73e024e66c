// `quorvel-bench-records IMAGE --record STORE...`: what one unit's production records cost (its
// serial and started record in one transaction, then its finished record), median and worst of
// 100 units through the station, next to the unit's programming time on a segment with real
// timing. One line per store.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_link.h"
#include "record_store.h"
#include "sii_file.h"
#include "sim_backend.h"
#include "station_loop.h"
#include "time_source.h"

namespace {

constexpr int EXIT_USAGE = 64;
constexpr int EXIT_FAILED = 1;
// The units whose programming time is taken (each a few hundred milliseconds of real timing).
constexpr int TIMED_UNITS = 5;

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The store under test, with the time each unit spends in it: its begin_unit and finish_unit.
class timed_store final : public record_store {
  public:
    explicit timed_store(record_store& inner) : inner_(inner) {}
    std::vector<double> unit_ms;  // one per finished unit

    bool check(std::string& error) override { return inner_.check(error); }
    bool reachable(std::string& error) override { return inner_.reachable(error); }
    bool begin_unit(std::vector<production_record>& records,
                    const std::vector<serial_request>& serials, std::string& error) override {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = inner_.begin_unit(records, serials, error);
        begin_ms_ = ms_since(start);
        return ok;
    }
    bool finish_unit(const std::vector<production_record>& records, std::string& error) override {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = inner_.finish_unit(records, error);
        unit_ms.push_back(begin_ms_ + ms_since(start));
        return ok;
    }
    bool record_refused(const std::vector<production_record>& records,
                        std::string& error) override {
        return inner_.record_refused(records, error);
    }
    bool list(const record_filter& filter, std::vector<production_record>& records,
              std::string& error) override {
        return inner_.list(filter, records, error);
    }

  private:
    record_store& inner_;
    double begin_ms_ = 0;
};

// Ends the station after its last unit; every verdict's time kept; any warning (a spooled
// record) makes the run fail.
class collecting_sink final : public station_sink {
  public:
    collecting_sink(std::atomic<bool>& cancel, int units) : cancel_(cancel), units_(units) {}
    std::vector<double> unit_ms;
    bool all_passed = true;

    void waiting_for_unit() override {}
    void unit_found(int) override {}
    void verdict(const station_verdict& v) override {
        unit_ms.push_back(v.seconds * 1000.0);
        if (!v.pass) {
            std::fprintf(stderr, "quorvel-bench-records: a unit failed: %s\n", v.reason.c_str());
            all_passed = false;
        }
        if (static_cast<int>(unit_ms.size()) == units_)
            cancel_ = true;
    }
    void remove_unit() override {}
    void store_back() override {}
    void warning(const std::string& message) override {
        std::fprintf(stderr, "quorvel-bench-records: %s\n", message.c_str());
        all_passed = false;
    }

  private:
    std::atomic<bool>& cancel_;
    int units_;
};

// `units` blank units through the station on "sim:OPTIONS,units=..." with real time.
bool run_units(timed_store& store, const sii_image& image, const std::string& sim, int units,
               collecting_sink& sink, std::atomic<bool>& cancel) {
    ecat_real_time time;
    link_request request;
    // The gap between units outlasts two counts of an empty segment (each waits out its
    // datagram's timeout), so that the station sees every removal.
    request.adapter = "sim:" + sim + ",units=" + std::to_string(units) + ":150";
    request.cancel = &cancel;
    request.time = &time;
    std::string error;
    std::unique_ptr<device_link> link = device_link_open(request, error);
    if (!link) {
        std::fprintf(stderr, "quorvel-bench-records: %s\n", error.c_str());
        return false;
    }
    station_context context{*link, store, sink, time, &cancel};
    station_options options;
    options.adapter = request.adapter;
    options.image = image;
    options.image_path = "bench.bin";
    options.serial_from = 1000;
    options.station = "bench";
    options.version = "bench";
    options.settle_ms = 5;  // the line's own waits are not what is measured
    options.poll_ms = 2;
    const station_result result = station_run(context, options);
    return link->close(error) && result.exit == 0 && sink.all_passed;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct store_figures {
    double records_median_ms = 0;
    double records_worst_ms = 0;
    double unit_median_ms = 0;  // programming, the records' time taken out
    bool ok = false;
};

store_figures measure(const std::string& location, const sii_image& image, int units) {
    store_figures figures;
    std::string error;
    std::unique_ptr<record_store> inner = record_store_open(location, error);
    if (!inner || !inner->check(error)) {
        std::fprintf(stderr, "quorvel-bench-records: %s\n", error.c_str());
        return figures;
    }
    // The records: many units on a segment without EEPROM timing (the store's work is the same).
    timed_store store(*inner);
    std::atomic<bool> cancel{false};
    collecting_sink sink(cancel, units);
    bool ok = run_units(store, image, "timing=fast", units, sink, cancel) &&
              static_cast<int>(store.unit_ms.size()) == units;
    figures.records_median_ms = median(store.unit_ms);
    figures.records_worst_ms =
        store.unit_ms.empty() ? 0 : *std::max_element(store.unit_ms.begin(), store.unit_ms.end());

    // The programming: a few units with real timing and a 3 ms write cycle.
    timed_store timed(*inner);
    cancel = false;
    collecting_sink unit_sink(cancel, TIMED_UNITS);
    ok = run_units(timed, image, "timing=real,twr=3000", TIMED_UNITS, unit_sink, cancel) && ok &&
         timed.unit_ms.size() == unit_sink.unit_ms.size();
    std::vector<double> programming;
    for (size_t i = 0; i < unit_sink.unit_ms.size() && i < timed.unit_ms.size(); ++i)
        programming.push_back(unit_sink.unit_ms[i] - timed.unit_ms[i]);
    figures.unit_median_ms = median(programming);
    figures.ok = ok;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path;
    std::vector<std::string> stores;
    int units = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            stores.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc) {
            units = std::atoi(argv[++i]);
        } else if (argv[i][0] != '-' && image_path.empty()) {
            image_path = argv[i];
        } else {
            image_path.clear();
            break;
        }
    }
    if (image_path.empty() || stores.empty() || units < 1) {
        std::fprintf(stderr,
                     "usage: quorvel-bench-records IMAGE --record STORE [--record STORE...] "
                     "[--units N]\n");
        return EXIT_USAGE;
    }
    sii_load_result loaded = sii_load_file(image_path);
    if (!loaded.status.ok()) {
        std::fprintf(stderr, "quorvel-bench-records: %s\n", loaded.status.message.c_str());
        return EXIT_USAGE;
    }
    sim_register_capture_backend();
    std::printf("%-8s %6s %18s %17s %16s %s\n", "store", "units", "records_median_ms",
                "records_worst_ms", "unit_median_ms", "ok");
    bool all_ok = true;
    for (const std::string& location : stores) {
        const store_figures f = measure(location, loaded.image, units);
        all_ok = all_ok && f.ok;
        std::printf("%-8s %6d %18.2f %17.2f %16.1f %s\n",
                    record_location_is_server(location) ? "server" : "sqlite", units,
                    f.records_median_ms, f.records_worst_ms, f.unit_median_ms, f.ok ? "yes" : "NO");
        std::fflush(stdout);
    }
    return all_ok ? 0 : EXIT_FAILED;
}
