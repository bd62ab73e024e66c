// `alias`: the configured station alias (SII word 4) and its header checksum (word 7), with a
// backup and a verify, then the reload command so that the alias register 0x0012 takes it.
#include "eeprom_size.h"
#include "exit_status.h"
#include "operations.h"
#include "ops_steps.h"
#include "sii_checksum.h"

namespace {

// ESC register holding the configured station alias, loaded from SII word 4.
constexpr uint16_t ESC_STATION_ALIAS = 0x0012;

// What the alias operation was doing when a fault ended it: a link gone down says so, with the
// words written so far (a repetition writes only the words that still differ).
enum class alias_phase : uint8_t { read, write, read_back };

slave_report faulted(const ops_context& context, int position, transfer_fault fault,
                     alias_phase phase = alias_phase::read, uint32_t words_written = 0) {
    slave_report s;
    s.position = position;
    if (fault == transfer_fault::none)
        fault = transfer_fault::silent;
    s.outcome = ops_fault_outcome(context, fault);
    const char* activity = phase == alias_phase::write       ? "write"
                           : phase == alias_phase::read_back ? "read-back"
                                                             : "read";
    s.message = ops_fault_message(context, fault, {}, activity, words_written);
    s.words_written = words_written;
    return s;
}

ops_report finished(ops_report report, slave_report slave) {
    report.slaves.push_back(std::move(slave));
    ops_report_finish(report);
    return report;
}

}  // namespace

ops_report ops_alias(ops_context& context, const alias_request& request) {
    ops_report report;
    report.command = ops_command::alias;
    std::vector<int> positions;
    if (!ops_find_slaves(context, slave_selection{false, {request.position}}, report, positions))
        return report;
    const int position = request.position;

    // The present content: the header, and for the backup all the EEPROM holds.
    const double read_start_ms = context.link.now_ms();
    const std::optional<bool> large = ops_large_class(context, position);
    if (!large)
        return finished(report, faulted(context, position, transfer_fault::silent));
    std::vector<range_read> header_read =
        ops_read_ranges(context, {{position, 0, OPS_HEADER_BYTES}}, progress_stage::header);
    if (!ops_read_complete(header_read[0]))
        return finished(report, faulted(context, position, header_read[0].fault));
    sii_image present{std::move(header_read[0].bytes)};
    const std::optional<sii_header> header = sii_read_header(present);
    if (request.backup_folder) {
        const uint32_t bytes = eeprom_size_rule(*large, header->size_word);
        std::vector<range_read> rest =
            ops_read_ranges(context, {{position, OPS_HEADER_BYTES, bytes - OPS_HEADER_BYTES}},
                            progress_stage::backup);
        if (!ops_read_complete(rest[0]))
            return finished(report, faulted(context, position, rest[0].fault));
        present.bytes.insert(present.bytes.end(), rest[0].bytes.begin(), rest[0].bytes.end());
    }
    double read_ms = ops_elapsed_ms(read_start_ms, context.link.now_ms());

    slave_report s;
    s.position = position;
    const std::optional<sii_checksum_verdict> checksum = sii_header_checksum(present);
    if (!request.force && !checksum->ok) {
        // A new checksum over a corrupt header would make the slave accept that header.
        s.outcome = slave_outcome::refused_checksum;
        s.message = "the slave's header checksum is wrong; use --force to write it anyway";
        s.read_ms = read_ms;
        return finished(report, std::move(s));
    }
    sii_image wanted{
        std::vector<uint8_t>(present.bytes.begin(), present.bytes.begin() + OPS_HEADER_BYTES)};
    sii_set_alias(wanted, request.alias);
    std::vector<word_value> words;
    for (const uint32_t a : {SII_WORD_ALIAS, SII_WORD_CHECKSUM}) {
        if (*present.word(a) != *wanted.word(a))
            words.push_back({static_cast<uint16_t>(a), *wanted.word(a)});
    }

    transfer_fault write_fault = transfer_fault::none;
    if (!words.empty()) {
        if (request.backup_folder) {
            std::string path;
            std::string error;
            if (!ops_write_backup(context, *request.backup_folder, position, present, path,
                                  error)) {
                return ops_report_error(ops_command::alias, OPS_EXIT_FILE,
                                        error + "; nothing was written");
            }
            s.backup = path;
        }
        std::vector<words_write> writes(1);
        writes[0].position = position;
        writes[0].words = words;
        const double write_start_ms = context.link.now_ms();
        ops_write_words(context, writes);
        s.write_ms = ops_elapsed_ms(write_start_ms, context.link.now_ms());
        for (const uint8_t written : writes[0].written)
            s.words_written += written;
        write_fault = writes[0].fault;
        if (writes[0].fault == transfer_fault::silent ||
            writes[0].fault == transfer_fault::cancelled || ops_cancelled(context)) {
            slave_report f =
                faulted(context, position, writes[0].fault, alias_phase::write, s.words_written);
            f.backup = s.backup;
            f.write_ms = s.write_ms;
            f.read_ms = read_ms;
            return finished(report, std::move(f));
        }
    }

    // Read the header back: words 4 and 7 must hold what was wanted, the rest what was there.
    const double back_start_ms = context.link.now_ms();
    std::vector<range_read> back =
        ops_read_ranges(context, {{position, 0, OPS_HEADER_BYTES}}, progress_stage::verifying);
    read_ms += ops_elapsed_ms(back_start_ms, context.link.now_ms());
    s.read_ms = read_ms;
    if (!ops_read_complete(back[0])) {
        slave_report f =
            faulted(context, position, back[0].fault, alias_phase::read_back, s.words_written);
        f.backup = s.backup;
        f.write_ms = s.write_ms;
        f.read_ms = read_ms;
        return finished(report, std::move(f));
    }
    s.differing_ranges = sii_word_differences(back[0].bytes, wanted.bytes);
    if (!s.differing_ranges.empty()) {
        // Words the EEPROM never acknowledged are a device fault, as `program` reports them.
        s.outcome = write_fault != transfer_fault::none ? slave_outcome::device_fault
                                                        : slave_outcome::verify_failed;
        if (write_fault != transfer_fault::none)
            s.message = transfer_fault_text(write_fault);
        return finished(report, std::move(s));
    }
    s.outcome = slave_outcome::verified;

    // The alias register takes word 4 only when the slave controller loads its configuration
    // area: at power-up, or on the EEPROM reload command.
    uint8_t alias_register[2] = {};
    s.alias_loaded = context.link.reload_eeprom(position) &&
                     context.link.read_registers(position, ESC_STATION_ALIAS, alias_register,
                                                 sizeof alias_register) &&
                     (alias_register[0] | alias_register[1] << 8) == request.alias;
    return finished(report, std::move(s));
}
