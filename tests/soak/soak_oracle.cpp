// The soak's invariants: no false success, recovery from benign faults, a well-formed log, a closed
// port with free slots, and an end within the job's virtual-time bound.
#include "soak_oracle.h"

#include <algorithm>
#include <cstdio>

#include "image_store.h"
#include "sii_register.h"

namespace {

// Longest single steps of the register protocol when every retry runs out (µs): a wait for idle
// (20 ms deadline, a last 2 ms poll and a 0.2 ms pause), an error clear (6 ms), and the command
// cycles of data write (4 x 2 ms), command (4 x 2 ms), settle, wait and the NACK pause. A command
// goes again after a NACK until it has met 3 and the repetition window has passed since the first:
// three cycles, or the window and the one cycle decided on after it, whichever is longer.
constexpr int64_t WAIT_IDLE_MAX_US = 20000 + 2000 + 200;
constexpr int64_t ERROR_CLEAR_MAX_US = 6000;
constexpr int64_t repeated_cycles_max_us(int64_t cycle_max_us) {
    return std::max<int64_t>(SII_NACKS_MIN * cycle_max_us, SII_NACK_WINDOW_US + cycle_max_us);
}
constexpr int64_t WRITE_CYCLE_MAX_US = 8000 + 8000 + 400 + WAIT_IDLE_MAX_US + 1000;
constexpr int64_t WORD_WRITE_MAX_US =
    WAIT_IDLE_MAX_US + ERROR_CLEAR_MAX_US + repeated_cycles_max_us(WRITE_CYCLE_MAX_US);
constexpr int64_t READ_CYCLE_MAX_US = 8000 + 200 + WAIT_IDLE_MAX_US + 1000;
constexpr int64_t READ_STEP_MAX_US =
    WAIT_IDLE_MAX_US + ERROR_CLEAR_MAX_US + repeated_cycles_max_us(READ_CYCLE_MAX_US) + 8000;
// The count, the EEPROM Configuration writes and status reads of three ranges, and slack for the
// clock's steps past each deadline.
constexpr int64_t FIXED_PART_US = 1000000;
constexpr int64_t SLACK_PER_OPERATION_US = 10000;
constexpr int READ_STEP_MIN_BYTES = 4;

int32_t declared_bytes(uint8_t low, uint8_t high) {
    const int64_t bytes = (int64_t{low | (high << 8)} + 1) * 128;
    return static_cast<int32_t>(std::min<int64_t>(bytes, IMAGE_SIZE));
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string hex_byte(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

}  // namespace

int64_t soak_time_bound_us(int64_t words, int64_t verify_length) {
    const int64_t read_steps =
        (std::max<int64_t>(verify_length, 128) + READ_STEP_MIN_BYTES - 1) / READ_STEP_MIN_BYTES;
    return FIXED_PART_US + words * (WORD_WRITE_MAX_US + SLACK_PER_OPERATION_US) +
           read_steps * (READ_STEP_MAX_US + SLACK_PER_OPERATION_US);
}

soak_expectation soak_expect(const soak_scenario& s) {
    soak_expectation e;
    e.loaded_length = static_cast<int32_t>(std::min<size_t>(s.image.size(), IMAGE_SIZE));
    if (s.size_word_in_file) {
        const int32_t declared = declared_bytes(s.image[124], s.image[125]);
        e.consistent = e.loaded_length >= declared && e.loaded_length <= s.capacity;
    }
    e.must_verify = e.consistent && s.benign;
    e.live_bound_us = soak_time_bound_us((e.loaded_length + 1) / 2, IMAGE_SIZE);
    return e;
}

int64_t soak_misread_bytes(const soak_observation& o) {
    if (o.eeprom.empty() || o.work_after.size() < 126)
        return 0;
    const std::string verdict = soak_verdict(o.final_text);
    if (verdict != "verified" && verdict != "verify-failed")
        return 0;
    const int32_t verify_length = declared_bytes(o.work_after[124], o.work_after[125]);
    int64_t misread = 0;
    for (int32_t b = 0; b < verify_length; ++b) {
        const uint8_t read = o.work_after[static_cast<size_t>(b)];
        if (read != 0 && read != o.eeprom[static_cast<size_t>(b) % o.eeprom.size()])
            ++misread;
    }
    return misread;
}

std::string soak_verdict(const std::string& text) {
    const bool verified = text.find(SOAK_TEXT_VERIFIED) != std::string::npos;
    const bool failed = text.find(SOAK_TEXT_FAILED) != std::string::npos;
    if (verified && !failed)
        return "verified";
    if (failed && !verified)
        return "verify-failed";
    if (text.find(SOAK_TEXT_NO_SLAVES) != std::string::npos)
        return "no-slaves";
    if (text.find(SOAK_TEXT_FILE_ERROR) != std::string::npos)
        return "file-error";
    return "no-verdict";
}

std::vector<std::string> soak_check(const soak_scenario& s, const soak_expectation& e,
                                    const soak_observation& o) {
    std::vector<std::string> breaches;
    auto breach = [&breaches](std::string text) { breaches.push_back(std::move(text)); };

    if (!o.job_ran) {
        breach("the job was refused");
        return breaches;
    }
    if (!o.segment_opened) {
        breach("the simulated adapter did not open: " + o.final_text);
        return breaches;
    }

    // The log: opened, one ending, closed.
    const std::string& text = o.final_text;
    const std::string verdict = soak_verdict(text);
    if (text.rfind(SOAK_TEXT_INIT, 0) != 0)
        breach("the log does not start with \"ec_init succeeded.\"");
    if (!ends_with(text, SOAK_TEXT_END))
        breach("the log does not end with \"End, close socket.\"");
    const size_t endings = count_of(text, SOAK_TEXT_VERIFIED) + count_of(text, SOAK_TEXT_FAILED) +
                           count_of(text, SOAK_TEXT_NO_SLAVES) +
                           count_of(text, SOAK_TEXT_FILE_ERROR);
    if (endings != 1)
        breach("the log holds " + std::to_string(endings) + " result lines, not 1");
    if (verdict == "file-error")
        breach("the image file could not be read");
    const bool outcome_matches =
        (verdict == "verified" && o.outcome == job_outcome::verified) ||
        (verdict == "verify-failed" && o.outcome == job_outcome::verify_failed) ||
        (verdict == "no-slaves" && o.outcome == job_outcome::no_slaves) ||
        (verdict == "file-error" && o.outcome == job_outcome::file_not_read);
    if (!outcome_matches)
        breach("the job's outcome does not match its log (" + verdict + ")");

    // The count line names at most the slaves there are.
    int counted = 0;
    if (std::sscanf(text.c_str() + std::string(SOAK_TEXT_INIT).size(), "%d slaves found.",
                    &counted) == 1) {
        if (counted < 1 || counted > s.slaves) {
            breach("the log counts " + std::to_string(counted) + " slaves on a segment of " +
                   std::to_string(s.slaves));
        } else if (s.benign && counted != s.slaves) {
            breach("benign faults, yet the log counts " + std::to_string(counted) + " of " +
                   std::to_string(s.slaves) + " slaves");
        }
    }

    // The port: closed, every slot free.
    if (o.port_open_after)
        breach("the port is still open after the job");
    if (!o.slots_free_after)
        breach("a slot is not free after the job");

    // No hang.
    const int32_t verify_length = declared_bytes(o.work_after[124], o.work_after[125]);
    const auto bound = static_cast<int64_t>(
        static_cast<double>(soak_time_bound_us((e.loaded_length + 1) / 2, verify_length)) *
        e.bound_scale);
    if (o.overran || o.virtual_us > bound) {
        breach("the job ran " + std::to_string(o.virtual_us) + " us of virtual time, bound " +
               std::to_string(bound) + " us" + (o.overran ? " (cut short)" : ""));
    }

    // The reference image is the file over the loaded length and untouched beyond it.
    if (verdict == "verified" || verdict == "verify-failed") {
        for (int32_t b = 0; b < IMAGE_SIZE; ++b) {
            const uint8_t expected = b < e.loaded_length
                                         ? s.image[static_cast<size_t>(b)]
                                         : s.prior_reference[static_cast<size_t>(b)];
            if (o.reference_after[static_cast<size_t>(b)] != expected) {
                breach("image_reference byte " + std::to_string(b) + " is " +
                       hex_byte(o.reference_after[static_cast<size_t>(b)]) + ", not " +
                       hex_byte(expected));
                break;
            }
        }
    } else if (o.reference_after != s.prior_reference) {
        breach("image_reference changed although no file was loaded");
    }

    // No false success: slave 1's EEPROM really holds the reference over the verified length
    // (addresses wrap at the EEPROM's capacity, as the device's do), and what the job read back
    // is what the EEPROM holds.
    if (verdict == "verified") {
        const size_t capacity = o.eeprom.size();
        for (int32_t b = 0; b < verify_length; ++b) {
            const uint8_t stored = o.eeprom[static_cast<size_t>(b) % capacity];
            const uint8_t wanted = o.reference_after[static_cast<size_t>(b)];
            if (stored != wanted) {
                breach("FALSE SUCCESS: verified " + std::to_string(verify_length) +
                       " bytes, but EEPROM byte " + std::to_string(b) + " is " + hex_byte(stored) +
                       ", the image's " + hex_byte(wanted) + " (read back " +
                       hex_byte(o.work_after[static_cast<size_t>(b)]) + ")");
                break;
            }
        }
        if (o.last_read_failed_steps != 0) {
            breach("verified although " + std::to_string(o.last_read_failed_steps) +
                   " read steps failed");
        }
    }

    // Recovery: a consistent image under benign faults must verify.
    if (e.must_verify && verdict != "verified") {
        breach("consistent image and only benign faults, yet the job ended " + verdict);
    }
    return breaches;
}
