// The invariants every soak job must keep, judged from what the job left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programming_job.h"
#include "soak_scenario.h"

inline constexpr const char* SOAK_TEXT_INIT = "ec_init succeeded.\r\n";
inline constexpr const char* SOAK_TEXT_NO_SLAVES = "No slaves found!\r\n";
inline constexpr const char* SOAK_TEXT_FILE_ERROR = "Error reading file, abort.\r\n";
inline constexpr const char* SOAK_TEXT_VERIFIED = "OK.\r\nOperation terminated successfully.\r\n";
inline constexpr const char* SOAK_TEXT_FAILED = "ATTENTION: error during verifying.\r\n";
inline constexpr const char* SOAK_TEXT_END = "End, close socket.";

// Everything the oracle looks at after one job.
struct soak_observation {
    bool job_ran = false;  // run_programming_job returned true (not refused)
    job_outcome outcome = job_outcome::refused;
    std::string final_text;  // the log control's last text
    int log_updates = 0;

    bool segment_opened = false;
    std::vector<uint8_t> eeprom;           // slave 1's EEPROM after the job
    std::vector<uint8_t> work_after;       // image_work after the job
    std::vector<uint8_t> reference_after;  // image_reference after the job
    int32_t last_read_failed_steps = 0;

    bool port_open_after = false;
    bool slots_free_after = false;
    int64_t virtual_us = 0;  // the job's duration on the virtual clock
    bool overran = false;    // the capture watch had to cut the job short
};

// What the job should show for this scenario, worked out before it runs.
struct soak_expectation {
    int32_t loaded_length = 0;  // bytes load_bin_file stores (the file, at most 32768)
    bool consistent = false;    // the image declares no more than it holds, and fits
    bool must_verify = false;   // consistent, and only benign faults
    int64_t live_bound_us = 0;  // virtual time after which the watch cuts the job short
    double bound_scale = 1.0;   // below 1 only in the self-test, to see the bound bite
};

soak_expectation soak_expect(const soak_scenario& scenario);

// The job's virtual-time bound for a run that wrote `words` words and read back `verify_length`
// bytes: a fixed part plus the longest one word or one read step can take when every retry of
// the register protocol runs out.
int64_t soak_time_bound_us(int64_t words, int64_t verify_length);

// One text per invariant breached (empty when the job kept them all).
std::vector<std::string> soak_check(const soak_scenario& scenario,
                                    const soak_expectation& expectation,
                                    const soak_observation& observation);

// Bytes of the read-back that differ from slave 1's EEPROM without being the zeros of a failed
// step (data delivered by a read whose command was never confirmed, for instance). Not a breach by
// itself: the job must not count such a step as read, and the verdict check catches it if it does.
int64_t soak_misread_bytes(const soak_observation& observation);

// "verified", "verify-failed", "no-slaves", "file-error" or "no-verdict", from the final text.
std::string soak_verdict(const std::string& final_text);
