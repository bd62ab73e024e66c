// The shared steps of the device operations.
#include "ops_steps.h"

#include "backup_store.h"
#include "eeprom_size.h"
#include "exit_status.h"

// Resolves the selection against the counted slaves; on failure the error is either the no-slave
// case or names the absent slave, e.g. slave 5 absent with 3 found gives "slave 5 is absent: 3
// slaves found".
bool ops_find_slaves(ops_context& context, const slave_selection& selection, ops_report& report,
                     std::vector<int>& positions) {
    const int count = context.link.count_slaves();
    int absent = 0;
    if (slave_selection_resolve(selection, count, positions, absent))
        return true;
    report.exit = OPS_EXIT_NO_SLAVE;
    report.error = count == 0 ? "no slaves found"
                              : "slave " + std::to_string(absent) +
                                    " is absent: " + std::to_string(count) + " slaves found";
    return false;
}

std::optional<bool> ops_large_class(ops_context& context, int position) {
    // Reads two bytes of the Control/Status register; only the low byte's class bit decides, and a
    // failed register read means no answer.
    uint8_t status[2] = {};
    if (!context.link.read_registers(position, ESC_EEPROM_CONTROL, status, sizeof status))
        return std::nullopt;
    return (status[0] & ESC_EEPROM_TWO_ADDRESS_BYTES) != 0;
}

std::vector<range_read> ops_read_ranges(ops_context& context, const std::vector<range_plan>& plan,
                                        progress_stage stage) {
    // One result per plan entry, in plan order, carrying the start and length that the link fills
    // in.
    std::vector<range_read> reads;
    for (const range_plan& p : plan) {
        range_read r;
        r.position = p.position;
        r.start = p.start;
        r.length = p.length;
        reads.push_back(std::move(r));
    }
    transfer_progress progress;
    if (context.progress != nullptr) {
        // Offsets progress by the range's start so a continuation shows EEPROM addresses; e.g.
        // start 128 with 64 of 896 done shows 192 of 1024.
        progress = [&context, &reads, stage](size_t index, uint32_t done, uint32_t total) {
            const uint32_t start = reads[index].start;
            context.progress->update({reads[index].position, stage, start + done, start + total, 0});
        };
    }
    // The progress callback holds references to `reads` and `context`, so it is only used during
    // this call.
    context.link.read_ranges(reads, progress);
    return reads;
}

void ops_write_words(ops_context& context, std::vector<words_write>& writes) {
    transfer_progress progress;
    if (context.progress != nullptr) {
        progress = [&context, &writes](size_t index, uint32_t done, uint32_t total) {
            context.progress->update(
                {writes[index].position, progress_stage::writing, done, total, done / 2});
        };
    }
    context.link.write_words(writes, progress);
}

bool ops_cancelled(const ops_context& context) {
    return context.cancel != nullptr && context.cancel->load();
}

uint32_t ops_class_bytes(bool large_class) {
    return large_class ? EEPROM_LARGE_CLASS_BYTES_MAX : EEPROM_SMALL_CLASS_BYTES_MAX;
}

std::string ops_size_refusal(uint32_t image_bytes, uint32_t eeprom_bytes) {
    return "the image has " + std::to_string(image_bytes) + " bytes; this slave's EEPROM holds " +
           std::to_string(eeprom_bytes);
}

slave_outcome ops_fault_outcome(const ops_context& context, transfer_fault fault) {
    // A set cancel flag turns any fault into an interruption, even one the link reported as
    // another kind.
    if (fault == transfer_fault::cancelled || ops_cancelled(context))
        return slave_outcome::interrupted;
    return slave_outcome::device_fault;
}

std::string ops_fault_message(const ops_context& context, transfer_fault fault,
                              const std::string& refusal, const char* activity,
                              std::optional<uint32_t> words_written, bool rewrites_all) {
    // Only a silent slave on a link that is down gets the link sentence; every other case uses the
    // generic message with the link's refusal.
    if (fault != transfer_fault::silent || !context.link.link_down())
        return transfer_fault_message(fault, refusal);
    std::string text = "the link of " + context.link.adapter() + " went down during the " + activity;
    // e.g. 1 adds "; 1 word was written" and 0 adds "; nothing was written"; nothing is added
    // where the command does not write.
    if (words_written) {
        if (*words_written == 0)
            text += "; nothing was written";
        else
            text += "; " + std::to_string(*words_written) +
                    (*words_written == 1 ? " word was written" : " words were written");
    }
    text += "; connect the cable and run the same command again";
    // Only a write whose rerun continues where it stopped gets this clause; with rewrites_all the
    // rerun writes every word again.
    if (words_written && !rewrites_all)
        text += ": it writes only what is left";
    return text;
}

// With a header that does not parse, only the position is set and the identity fields keep their
// defaults.
backup_identity ops_backup_identity(int position, const sii_image& present) {
    backup_identity identity;
    identity.position = position;
    if (const std::optional<sii_header> header = sii_read_header(present)) {
        identity.vendor_id = header->vendor_id;
        identity.product_code = header->product_code;
        identity.serial = header->serial;
    }
    return identity;
}

std::time_t ops_utc_now(const ops_context& context) {
    // An injected clock takes precedence, so time stamps can be fixed; otherwise the system time.
    return context.utc_now != nullptr ? context.utc_now() : std::time(nullptr);
}

bool ops_write_backup(const ops_context& context, const std::string& folder, int position,
                      const sii_image& present, std::string& path, std::string& error) {
    return backup_write(folder, ops_backup_identity(position, present), ops_utc_now(context),
                        present.bytes, path, error);
}

double ops_elapsed_ms(double start_ms, double end_ms) {
    // Clamped at zero where the end reading is not after the start.
    return end_ms > start_ms ? end_ms - start_ms : 0.0;
}
