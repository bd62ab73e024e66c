// quorvel-soak: whole programming jobs on the simulated segment under seeded fault mixes; every
// breach of an invariant prints its seed and the command that repeats it.
//
//   quorvel-soak --seeds N [--first S] [--verbose]
//   quorvel-soak --self-test
//
// Last line: "soak: N seeds, V verified, F verification failures, B invariant breaches"; the exit
// status is 0 only when B is 0 (64 for a usage error).
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine_soak.h"
#include "soak_oracle.h"
#include "soak_run.h"
#include "soak_scenario.h"
#include "unique_temp_dir.h"

namespace {

// Returned when parse_arguments rejects the command line.
constexpr int EXIT_USAGE = 64;
// Wall time one seed may take before the soak gives up on it (a loop that never reads the clock).
constexpr int64_t SEED_WALL_LIMIT_MS = 300000;
// Checked every 250 ms, so a stuck seed ends within one period after the 300 s limit.
constexpr int WATCHDOG_PERIOD_MS = 250;

struct soak_arguments {
    uint64_t seeds = 0;
    uint64_t first = 1;
    bool verbose = false;
    bool self_test = false;
};

// Accepts only a whole decimal string: empty text, trailing characters, a leading '-' (which
// strtoull would wrap) and out-of-range values all fail.
bool parse_count(const char* text, uint64_t& value) {
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // Cleared first because strtoull sets errno only on error.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-')
        return false;
    value = parsed;
    return true;
}

// Fails on an unknown option, a value that does not parse, or --seeds or --first with nothing
// after it. --first and --verbose are accepted alongside --self-test.
bool parse_arguments(int argc, char** argv, soak_arguments& arguments) {
    bool have_seeds = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--verbose") {
            arguments.verbose = true;
        } else if (option == "--self-test") {
            arguments.self_test = true;
        } else if (option == "--seeds" && i + 1 < argc) {
            if (!parse_count(argv[++i], arguments.seeds))
                return false;
            have_seeds = true;
        } else if (option == "--first" && i + 1 < argc) {
            if (!parse_count(argv[++i], arguments.first))
                return false;
        } else {
            return false;
        }
    }
    // Exactly one of --seeds and --self-test must be given: both or neither is a usage error.
    // --seeds 0 is valid and only prints the totals.
    return have_seeds != arguments.self_test;
}

// Shows that the checks can fail: the results of a few small seeds that must verify are damaged
// on purpose (a verified EEPROM byte changed after the job; a virtual-time bound far too short),
// and each damage must be reported, the cut-short jobs still ending as every job must.
int run_self_test(const std::string& directory) {
    constexpr int RUNS_PER_DAMAGE = 3;
    // Only scenarios with images up to 4096 bytes are used, which keeps each run small.
    constexpr size_t SMALL_IMAGE = 4096;
    constexpr double TINY_BOUND_SCALE = 1e-6;
    int corrupt_runs = 0, corrupt_caught = 0, overrun_runs = 0, overrun_caught = 0;
    // The first three usable seeds get the EEPROM corruption, and the next three get the tiny
    // bound. The loop ends once the third overrun run is done, or at seed 100000.
    for (uint64_t seed = 1; seed < 100000 && overrun_runs < RUNS_PER_DAMAGE; ++seed) {
        const soak_scenario scenario = soak_choose_scenario(seed);
        if (!soak_expect(scenario).must_verify || scenario.image.size() > SMALL_IMAGE)
            continue;
        const bool corrupt = corrupt_runs < RUNS_PER_DAMAGE;
        soak_sabotage sabotage;
        sabotage.corrupt_eeprom = corrupt;
        sabotage.bound_scale = corrupt ? 1.0 : TINY_BOUND_SCALE;
        const soak_seed_result result = soak_run_seed(scenario, directory, "(self-test)", sabotage);
        bool caught = false;
        bool job_left_mess = false;
        // A breach naming "End, close socket", a port or a slot means the job did not end as every
        // job must. That fails the run even when the damage itself was reported.
        for (const std::string& breach : result.breaches) {
            if (corrupt && breach.rfind("FALSE SUCCESS", 0) == 0)
                caught = true;
            if (!corrupt && breach.find("(cut short)") != std::string::npos)
                caught = true;
            if (breach.find("End, close socket") != std::string::npos ||
                breach.find("port") != std::string::npos ||
                breach.find("slot") != std::string::npos) {
                job_left_mess = true;
            }
        }
        const bool passed = caught && !job_left_mess;
        std::printf(
            "soak self-test: seed %llu, %s: %s\n", static_cast<unsigned long long>(seed),
            corrupt ? "EEPROM changed after a verified job" : "virtual-time bound too short",
            passed ? "reported" : "NOT REPORTED");
        // Every breach is printed, including the expected ones, so a miss can be diagnosed.
        for (const std::string& breach : result.breaches)
            std::printf("  (%s)\n", breach.c_str());
        if (corrupt) {
            ++corrupt_runs;
            corrupt_caught += passed;
        } else {
            ++overrun_runs;
            overrun_caught += passed;
        }
    }
    // All six runs must have been found and must have passed.
    const bool ok = corrupt_runs == RUNS_PER_DAMAGE && corrupt_caught == corrupt_runs &&
                    overrun_runs == RUNS_PER_DAMAGE && overrun_caught == overrun_runs;
    std::printf("soak self-test: %d of %d false successes and %d of %d overruns reported: %s\n",
                corrupt_caught, corrupt_runs, overrun_caught, overrun_runs, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

// Ends the process when one seed runs far beyond any sane wall time: a job stuck in a loop that
// no longer reads the clock cannot be stopped from inside.
class seed_watchdog {
  public:
    // The thread starts in the initializer list, and thread_ is declared last, so every field
    // run() reads is set before it runs.
    explicit seed_watchdog(std::string scratch_directory)
        : scratch_directory_(std::move(scratch_directory)), thread_([this] { run(); }) {}
    // join waits at most one sleep period for the loop to notice stop_.
    ~seed_watchdog() {
        stop_ = true;
        thread_.join();
    }
    void start(const std::string& line) {
        // Copied into a fixed buffer and truncated at 511 characters. running_ is set last, so the
        // thread reads the line and start time only once it is running.
        std::snprintf(line_, sizeof line_, "%s", line.c_str());
        started_ms_ = now_ms();
        running_ = true;
    }
    // Only turns the check off; the next start resets the start time.
    void finish() { running_ = false; }

  private:
    // steady_clock, so wall-clock changes neither trigger nor delay the limit.
    static int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // On the limit, prints the prepared line, removes the scratch folder and calls _exit(3). That
    // skips destructors and the join, since the stuck job's thread cannot be unwound.
    void run() {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(WATCHDOG_PERIOD_MS));
            if (running_ && now_ms() - started_ms_ > SEED_WALL_LIMIT_MS) {
                std::fprintf(stdout, "%s\n", line_);
                std::fflush(stdout);
                std::error_code ignored;
                std::filesystem::remove_all(scratch_directory_, ignored);
                _exit(3);
            }
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<int64_t> started_ms_{0};
    char line_[512] = {};
    const std::string scratch_directory_;
    std::thread thread_;
};

}  // namespace

// "--engine" as the first argument hands the rest to the engine soak, with "--engine" as its
// argv[0].
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--engine") == 0)
        return engine_soak_main(argc - 1, argv + 1);
    soak_arguments arguments;
    if (!parse_arguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: %s --seeds N [--first S] [--verbose] | --self-test\n",
                     argv[0]);
        return EXIT_USAGE;
    }

    // One folder serves every seed and is removed before each return from here on; an empty path
    // means it could not be made.
    const std::string directory = test_support::make_unique_temp_dir("quorvel-soak-").string();
    if (directory.empty()) {
        std::fprintf(stderr, "soak: cannot make a temporary folder\n");
        return 1;
    }

    if (arguments.self_test) {
        const int status = run_self_test(directory);
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        return status;
    }

    const auto wall_start = std::chrono::steady_clock::now();
    uint64_t verified = 0, failed = 0, no_slaves = 0, others = 0, breaches = 0;
    uint64_t must_verify = 0, benign = 0, misread_seeds = 0;
    // Built after the self-test branch, so only the seed loop is watched; the watchdog's thread
    // lives until main returns.
    seed_watchdog watchdog(directory);
    for (uint64_t i = 0; i < arguments.seeds; ++i) {
        const uint64_t seed = arguments.first + i;
        // Includes --verbose, so the repeated run prints its log (verbose with one seed).
        const std::string reproduce =
            std::string(argv[0]) + " --seeds 1 --first " + std::to_string(seed) + " --verbose";
        const soak_scenario scenario = soak_choose_scenario(seed);
        if (arguments.verbose) {
            std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
                        soak_describe(scenario).c_str());
            std::fflush(stdout);
        }
        // Armed just around soak_run_seed, so describing and reporting a seed do not count toward
        // the limit.
        watchdog.start("soak: breach seed " + std::to_string(seed) +
                       ": the job did not end within the wall-time limit; reproduce: " + reproduce);
        const soak_seed_result result = soak_run_seed(scenario, directory, reproduce);
        watchdog.finish();

        // Any verdict other than these three is counted as other.
        if (result.verdict == "verified") {
            ++verified;
        } else if (result.verdict == "verify-failed") {
            ++failed;
        } else if (result.verdict == "no-slaves") {
            ++no_slaves;
        } else {
            ++others;
        }
        if (scenario.benign)
            ++benign;
        // Counts seeds, not bytes.
        if (result.misread_bytes > 0)
            ++misread_seeds;
        if (soak_expect(scenario).must_verify)
            ++must_verify;
        for (const std::string& breach : result.breaches) {
            std::printf("soak: breach seed %llu: %s; reproduce: %s\n",
                        static_cast<unsigned long long>(seed), breach.c_str(), reproduce.c_str());
            ++breaches;
        }
        if (arguments.verbose) {
            std::printf(
                "seed %llu: %s after %.3f ms virtual, %llu frames sent, %lld bytes misread; "
                "%s\n",
                static_cast<unsigned long long>(seed), result.verdict.c_str(),
                static_cast<double>(result.virtual_us) / 1000.0,
                static_cast<unsigned long long>(result.frames),
                static_cast<long long>(result.misread_bytes), result.detail.c_str());
            // The log is shown for a seed with breaches, or for any single-seed run, which is what
            // the reproduce command gives.
            if (!result.breaches.empty() || arguments.seeds == 1) {
                std::string shown;
                // Carriage returns are dropped so the log prints cleanly on a terminal.
                for (char c : result.log_text) {
                    if (c != '\r')
                        shown += c;
                }
                std::printf("--- log ---\n%s\n--- end of log ---\n", shown.c_str());
            }
        }
        std::fflush(stdout);
    }

    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // The mix line comes first; the totals line after it is always the last line.
    std::printf(
        "soak: verdict mix: %llu verified, %llu verification failures, %llu no slaves, "
        "%llu other; %llu seeds with benign faults, %llu that must verify; %llu read back "
        "bytes unlike the EEPROM; %.1f s\n",
        static_cast<unsigned long long>(verified), static_cast<unsigned long long>(failed),
        static_cast<unsigned long long>(no_slaves), static_cast<unsigned long long>(others),
        static_cast<unsigned long long>(benign), static_cast<unsigned long long>(must_verify),
        static_cast<unsigned long long>(misread_seeds), wall_s);
    std::printf(
        "soak: %llu seeds, %llu verified, %llu verification failures, %llu invariant breaches\n",
        static_cast<unsigned long long>(arguments.seeds), static_cast<unsigned long long>(verified),
        static_cast<unsigned long long>(failed), static_cast<unsigned long long>(breaches));
    return breaches == 0 ? 0 : 1;
}
