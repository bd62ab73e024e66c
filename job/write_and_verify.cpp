// The write-and-verify sequence: load the image, log its identity, write it, read back, verify.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "ecat_clock.h"
#include "ecat_frame.h"
#include "image_store.h"
#include "job_progress.h"
#include "programming_job.h"
#include "sii_job_forms.h"

namespace {

// The SII header, read back first: it holds the Size word that says how far the EEPROM reaches.
constexpr int32_t SII_HEADER_BYTES = 128;

// Identity fields of the SII header (words 0x0008-0x000F), little-endian 32-bit values.
constexpr size_t SII_VENDOR_ID_OFFSET = 16;
constexpr size_t SII_PRODUCT_CODE_OFFSET = 20;
constexpr size_t SII_REVISION_OFFSET = 24;
constexpr size_t SII_SERIAL_OFFSET = 28;

uint32_t image_u32(size_t offset) {
    return ecat_get_u32(image_work, sizeof image_work, offset);
}

// Appends one line formatted with a single value through the job's scratch text.
template <typename Value>
void append_formatted(std::string& log_text, const char* format, Value value) {
    char scratch[128];
    std::snprintf(scratch, sizeof scratch, format, value);
    log_text += scratch;
}

ecat_stamp elapsed_since(const ecat_stamp& start) {
    const ecat_stamp end = ecat_clock_now();
    ecat_stamp elapsed;
    ecat_stamp_diff(start, end, elapsed);
    return elapsed;
}

}  // namespace

std::string format_stage_duration_ms(const ecat_stamp& elapsed) {
    const int64_t elapsed_us =
        static_cast<int64_t>(elapsed.seconds) * 1000000 + elapsed.microseconds;
    char scratch[64];
    std::snprintf(scratch, sizeof scratch, "%.3lf", static_cast<double>(elapsed_us) / 1000.0);
    return scratch;
}

job_outcome write_and_verify(int slave, const char* file_path, std::string& log_text,
                             log_control& log) {
    int32_t file_length = 0;
    if (load_bin_file(file_path, file_length) == 0) {
        log_text += "Error reading file, abort.\r\n";
        return job_outcome::file_not_read;
    }

    append_formatted(log_text, "Slave %d\r\n", slave);
    append_formatted(log_text, " Vendor ID        : %8.8X\r\n", image_u32(SII_VENDOR_ID_OFFSET));
    append_formatted(log_text, " Product Code     : %8.8X\r\n", image_u32(SII_PRODUCT_CODE_OFFSET));
    append_formatted(log_text, " Revision Number  : %8.8X\r\n", image_u32(SII_REVISION_OFFSET));
    append_formatted(log_text, " Serial Number    : %8.8X\r\n\r\n", image_u32(SII_SERIAL_OFFSET));
    log_text += "Writing...\r\n\r\n";
    // Only a control that shows progress has the words watched (and pumps between them).
    std::optional<job_stage_progress> writing;
    if (log.shows_progress())
        writing.emplace(log, job_stage::writing, file_length);
    show_log(log, log_text);

    // The write's own progress flushes are timed; output pending from before is not.
    std::fflush(stdout);

    const ecat_stamp write_start = ecat_clock_now();
    sii_write_range(slave, file_length, 0, writing ? &*writing : nullptr);
    const ecat_stamp write_elapsed = elapsed_since(write_start);
    if (writing)
        writing->finish();

    append_formatted(log_text, "Finish.\r\nTotal EEPROM write time : %s ms\r\n\r\n",
                     format_stage_duration_ms(write_elapsed).c_str());
    log_text += "Reading...\r\n\r\n";
    // How far the read reaches is known once the header has been read back; until then the
    // written image's Size word says it, and it says the same unless the write failed: the total
    // shown stays the same throughout a sound read.
    std::optional<job_stage_progress> reading;
    if (log.shows_progress())
        reading.emplace(log, job_stage::reading, image_eeprom_size());
    show_log(log, log_text);

    // A step that cannot be read is stored as zeros, which could match a file's zeros: the
    // verdict counts only when both ranges were accepted and every one of their steps was read.
    const ecat_stamp read_start = ecat_clock_now();
    bool read_complete =
        sii_read_range(slave, 0, SII_HEADER_BYTES, reading ? &*reading : nullptr) == 1 &&
        sii_last_read_failed_steps() == 0;
    const int32_t verify_length = image_eeprom_size();
    if (reading)
        reading->next_range(SII_HEADER_BYTES, verify_length);
    if (verify_length > SII_HEADER_BYTES) {
        const int accepted =
            sii_read_range(slave, SII_HEADER_BYTES, verify_length - SII_HEADER_BYTES,
                           reading ? &*reading : nullptr);
        read_complete = read_complete && accepted == 1 && sii_last_read_failed_steps() == 0;
    }
    const ecat_stamp read_elapsed = elapsed_since(read_start);
    if (reading)
        reading->finish();

    append_formatted(log_text, "Finish.\r\nTotal EEPROM read time : %s ms\r\n\r\n",
                     format_stage_duration_ms(read_elapsed).c_str());
    log_text += "Verifying...\r\n\r\n";
    show_log(log, log_text);

    const bool equal =
        std::memcmp(image_reference, image_work, static_cast<size_t>(verify_length)) == 0;
    if (read_complete && equal) {
        log_text += "OK.\r\nOperation terminated successfully.\r\n";
        return job_outcome::verified;
    }
    log_text += "ATTENTION: error during verifying.\r\n";
    return job_outcome::verify_failed;
}
