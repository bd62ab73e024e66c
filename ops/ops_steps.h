// Steps the device operations share: finding the named slaves, reading and writing with progress,
// telling faults from interruptions, and backups.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup_store.h"
#include "operations.h"

// Counts the slaves and resolves the selection. false with the report's exit and error set (no
// slaves, or a named slave absent), before any frame goes to an EEPROM.
bool ops_find_slaves(ops_context& context, const slave_selection& selection, ops_report& report,
                     std::vector<int>& positions);

// Whether the slave's EEPROM is of the large class (EEPROM Control/Status bit 7); nothing when
// the slave does not answer.
std::optional<bool> ops_large_class(ops_context& context, int position);
// The most an EEPROM of the class can hold: what no transfer can go beyond.
uint32_t ops_class_bytes(bool large_class);
// "the image has 4096 bytes; this slave's EEPROM holds 2048": a refused_size message.
std::string ops_size_refusal(uint32_t image_bytes, uint32_t eeprom_bytes);

// The SII header as a transfer length.
inline constexpr uint32_t OPS_HEADER_BYTES = static_cast<uint32_t>(SII_HEADER_BYTES);

// Whether a range read brought every byte it asked for, without a fault.
inline bool ops_read_complete(const range_read& r) {
    return r.fault == transfer_fault::none && r.bytes_read == r.length;
}

// One range per listed slave, all read together; progress shown under `stage` in EEPROM bytes:
// a range that continues an earlier one (start > 0) counts on from its start, up to its end.
struct range_plan {
    int position = 0;
    uint32_t start = 0;
    uint32_t length = 0;
};
std::vector<range_read> ops_read_ranges(ops_context& context, const std::vector<range_plan>& plan,
                                        progress_stage stage);

// All word lists written together, with progress.
void ops_write_words(ops_context& context, std::vector<words_write>& writes);

// The outcome a transfer fault means: interrupted where the cancel flag stopped it, else a
// device fault.
slave_outcome ops_fault_outcome(const ops_context& context, transfer_fault fault);
bool ops_cancelled(const ops_context& context);

// What a slave's fault says. Where it stopped answering while the adapter's link is down, the
// sentence says so and what to do, for `activity` ("write", "read", "verify", "scan"):
// "the link of qvm0 went down during the write; 216 words were written; connect the cable and
// run the same command again: it writes only what is left". `words_written`: where the command
// writes (its count so far); `rewrites_all`: a repetition writes every word again (--full).
std::string ops_fault_message(const ops_context& context, transfer_fault fault,
                              const std::string& refusal, const char* activity,
                              std::optional<uint32_t> words_written = std::nullopt,
                              bool rewrites_all = false);
// What names a slave's backup: its present header's identity and serial, and its position.
backup_identity ops_backup_identity(int position, const sii_image& present);
// The backups' time stamp: the context's clock, else the system's.
std::time_t ops_utc_now(const ops_context& context);

// Writes the slave's present content as a backup named after its present header. false with
// `error` when it cannot be written.
bool ops_write_backup(const ops_context& context, const std::string& folder, int position,
                      const sii_image& present, std::string& path, std::string& error);

// Milliseconds between two readings of the link's clock.
double ops_elapsed_ms(double start_ms, double end_ms);
