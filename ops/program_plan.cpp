// The program's plan (everything up to the first write) and its execution.
#include "program_plan.h"

#include <algorithm>
#include <cstdio>

#include "backup_store.h"
#include "eeprom_size.h"
#include "exit_status.h"
#include "ops_steps.h"
#include "sii_checksum.h"
#include "sii_file_problems.h"

namespace {

// The byte length of an image's whole words: the range read, written and read back.
uint32_t image_bytes_of(const sii_image& image) {
    return static_cast<uint32_t>(image.word_count() * 2);
}

// Before the first write a fault ends the slave's program with nothing written; from the write
// on, the message counts the words written (a link gone down says so, and what to do).
enum class program_phase : uint8_t { before_write, write, read_back };

void settle_fault(const ops_context& context, slave_report& report, transfer_fault fault,
                  const std::string& refusal = {},
                  program_phase phase = program_phase::before_write, bool full = false) {
    if (fault == transfer_fault::none)
        fault = transfer_fault::silent;
    report.outcome = ops_fault_outcome(context, fault);
    const char* activity = phase == program_phase::write       ? "write"
                           : phase == program_phase::read_back ? "read-back"
                                                               : "read";
    report.message =
        ops_fault_message(context, fault, refusal, activity, report.words_written, full);
}

void settle_independent(const ops_context& context, program_slave_plan& s, transfer_fault fault,
                        const std::string& refusal = {}) {
    settle_fault(context, s.report, fault, refusal);
    s.settled = true;
    s.image_independent = true;
}

std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void add_overridden(program_slave_plan& s, const std::string& sentence) {
    s.overridden += (s.overridden.empty() ? "" : "; ") + sentence;
}

// A refusal: settled and refusing, or with force only noted as overridden. `sentence` is
// without the "use --force" advice, which only a refusal that stands gets.
void refuse(const program_plan& plan, program_slave_plan& s, slave_outcome outcome,
            const std::string& sentence) {
    if (plan.force) {
        add_overridden(s, sentence);
        return;
    }
    s.report.outcome = outcome;
    s.report.message = sentence + "; use --force to write it anyway";
    s.settled = true;
    s.refusing = true;
}

// The image's own checks, before anything is read: an image whose header checksum is wrong
// would make every slave refuse its configuration at power-up; an image that `image check`
// calls unsound (the holes of an Intel HEX file among its problems) is refused the same way.
void check_image(const program_plan& plan, program_slave_plan& s) {
    const sii_image& image = *s.image;
    const std::optional<sii_checksum_verdict> checksum = sii_header_checksum(image);
    if (!(checksum && checksum->ok)) {
        refuse(plan, s, slave_outcome::refused_checksum,
               checksum ? "the image's header checksum is wrong ('quorvel image fix' repairs it)"
                        : "the image holds no SII header (it is shorter than 8 words)");
        if (!plan.force)
            return;
    }
    const std::vector<std::string> problems = sii_file_problems(image, s.hex_gaps);
    if (!problems.empty()) {
        std::string listed;
        for (const std::string& problem : problems)
            listed += (listed.empty() ? "" : "; ") + problem;
        refuse(plan, s, slave_outcome::refused_unsound, "the image is unsound: " + listed);
    }
}

// The checks against what the slave holds: the image's size against the EEPROM's, then the
// identity of a slave whose present header is valid (a blank or corrupt header is no identity).
void check_against_slave(const program_plan& plan, program_slave_plan& s) {
    const sii_image& image = *s.image;
    // Beyond what the EEPROM's class can hold no --force helps: no transfer gets there.
    const uint32_t image_bytes = image_bytes_of(image);
    if (image_bytes > ops_class_bytes(s.large_class)) {
        s.report.outcome = slave_outcome::refused_size;
        s.report.message = ops_size_refusal(image_bytes, ops_class_bytes(s.large_class));
        s.settled = true;
        s.refusing = true;
        return;
    }
    if (image.byte_count() > s.eeprom_bytes) {
        refuse(plan, s, slave_outcome::refused_size,
               ops_size_refusal(static_cast<uint32_t>(image.byte_count()), s.eeprom_bytes) +
                   " (by its Size word)");
        if (!plan.force)
            return;
    }
    const std::optional<sii_checksum_verdict> present_checksum = sii_header_checksum(s.present);
    const std::optional<sii_header> present = sii_read_header(s.present);
    const std::optional<sii_header> wanted = sii_read_header(image);
    if (present_checksum && present_checksum->ok && present && wanted &&
        (present->vendor_id != wanted->vendor_id ||
         present->product_code != wanted->product_code)) {
        refuse(plan, s, slave_outcome::refused_identity,
               "the image is for vendor " + hex8(wanted->vendor_id) + " product " +
                   hex8(wanted->product_code) + "; this slave is vendor " +
                   hex8(present->vendor_id) + " product " + hex8(present->product_code));
    }
}

// Decides every slave whose present content was read: refusals, then what it holds against its
// image and the words to write. Slaves settled before reading keep their outcome.
void decide(program_plan& plan) {
    for (program_slave_plan& s : plan.slaves) {
        if (!s.present_read || s.image_independent)
            continue;
        s.report.outcome = slave_outcome::read;
        s.report.message.clear();
        s.report.differing_ranges.clear();
        s.settled = false;
        s.refusing = false;
        s.overridden.clear();
        s.words.clear();
        s.backup_path.clear();
        check_image(plan, s);
        if (!s.settled)
            check_against_slave(plan, s);
    }
    plan.refused = std::any_of(plan.slaves.begin(), plan.slaves.end(),
                               [](const program_slave_plan& s) { return s.refusing; });
    for (program_slave_plan& s : plan.slaves) {
        if (s.settled || !s.present_read)
            continue;
        const sii_image& image = *s.image;
        const uint32_t image_bytes = image_bytes_of(image);
        const std::span<const uint8_t> present(
            s.present.bytes.data(), std::min<size_t>(s.present.bytes.size(), image_bytes));
        s.report.differing_ranges = sii_word_differences(present, image.bytes);
        s.report.read_ms = plan.read_ms;
        if (plan.refused) {
            // Left alone because another slave was refused: what it holds against the image.
            s.report.outcome =
                s.report.differing_ranges.empty() ? slave_outcome::equal : slave_outcome::differ;
            s.report.message = "not written: another slave was refused";
            s.settled = true;
            continue;
        }
        for (uint32_t a = 0; a < image.word_count(); ++a) {
            const uint16_t wanted = *image.word(a);
            if (plan.full || s.present.word(a) != wanted)
                s.words.push_back({static_cast<uint16_t>(a), wanted});
        }
        if (s.words.empty()) {
            // Read equal: nothing to write, nothing to back up.
            s.report.outcome = slave_outcome::verified;
            s.settled = true;
            continue;
        }
        if (plan.backup_folder)
            s.backup_path = *plan.backup_folder + "/" +
                            backup_file_name(ops_backup_identity(s.report.position, s.present),
                                             plan.backup_time);
    }
}

// `--esi`: each slave's header, read for all together, chooses its image. A slave without one
// is refused (refused_no_esi); one that does not answer is settled as a fault.
void choose_images(ops_context& context, const program_request& request, program_plan& plan) {
    std::vector<range_plan> ranges;
    for (const program_slave_plan& s : plan.slaves)
        ranges.push_back({s.report.position, 0, OPS_HEADER_BYTES});
    std::vector<range_read> reads = ops_read_ranges(context, ranges, progress_stage::header);
    for (size_t i = 0; i < reads.size(); ++i) {
        range_read& r = reads[i];
        program_slave_plan& s = plan.slaves[i];
        if (!ops_read_complete(r)) {
            settle_independent(context, s, r.fault, r.refusal);
            continue;
        }
        sii_image header;
        header.bytes = std::move(r.bytes);
        const slave_image_choice choice = request.choose(header);
        if (!choice.image) {
            s.report.outcome = slave_outcome::refused_no_esi;
            s.report.message = choice.message;
            s.settled = true;
            s.image_independent = true;
            s.refusing = !request.skip_unmatched;
            continue;
        }
        // The chooser's image outlives the operation; the plan keeps its own copy so that it can
        // be executed, or an image replaced, later.
        s.image = std::make_shared<const sii_image>(*choice.image);
        s.hex_gaps.clear();
        s.report.esi_file = choice.esi_file;
        s.report.esi_device = choice.esi_device;
    }
}

// Present content over each image's range, all slaves together; then, for a backup, the rest of
// what the Size word says the EEPROM holds.
void read_present(ops_context& context, program_plan& plan) {
    std::vector<range_plan> ranges;
    std::vector<size_t> index_of;
    for (size_t i = 0; i < plan.slaves.size(); ++i) {
        program_slave_plan& s = plan.slaves[i];
        if (s.settled)
            continue;
        const uint32_t image_bytes = image_bytes_of(*s.image);
        const std::optional<bool> large = ops_large_class(context, s.report.position);
        if (!large) {
            settle_independent(context, s, transfer_fault::silent);
            continue;
        }
        s.large_class = *large;
        // No EEPROM holds more than its class's largest: an image beyond it is read only that
        // far (and refused for its size).
        ranges.push_back(
            {s.report.position, 0, std::min(image_bytes, ops_class_bytes(s.large_class))});
        index_of.push_back(i);
    }
    std::vector<range_plan> rest;
    std::vector<size_t> rest_index_of;
    std::vector<range_read> reads = ops_read_ranges(context, ranges, progress_stage::reading);
    for (size_t k = 0; k < reads.size(); ++k) {
        range_read& r = reads[k];
        program_slave_plan& s = plan.slaves[index_of[k]];
        if (!ops_read_complete(r)) {
            settle_independent(context, s, r.fault, r.refusal);
            continue;
        }
        s.present.bytes = std::move(r.bytes);
        s.present_read = true;
        const uint32_t image_bytes = image_bytes_of(*s.image);
        const std::optional<sii_header> header = sii_read_header(s.present);
        s.eeprom_bytes = eeprom_size_rule(s.large_class,
                                          header ? std::optional(header->size_word) : std::nullopt);
        // The backup holds all the Size word says the EEPROM holds, where that is more.
        const uint32_t size_word_bytes = header ? sii_eeprom_bytes(header->size_word) : 0;
        if (plan.backup_folder && size_word_bytes == s.eeprom_bytes &&
            s.eeprom_bytes > image_bytes) {
            rest.push_back({s.report.position, image_bytes, s.eeprom_bytes - image_bytes});
            rest_index_of.push_back(index_of[k]);
        }
    }
    std::vector<range_read> rest_reads = ops_read_ranges(context, rest, progress_stage::backup);
    for (size_t k = 0; k < rest_reads.size(); ++k) {
        range_read& r = rest_reads[k];
        program_slave_plan& s = plan.slaves[rest_index_of[k]];
        if (!ops_read_complete(r)) {
            s.present_read = false;
            settle_independent(context, s, r.fault, r.refusal);
            continue;
        }
        s.present.bytes.insert(s.present.bytes.end(), r.bytes.begin(), r.bytes.end());
    }
}

// The image range of what the slave holds after the write: its present content with the words
// confirmed written. Words never read (past a forced write beyond the EEPROM) count as differing.
sii_image content_after_write(const sii_image& present, const words_write& write,
                              const sii_image& image) {
    sii_image after = image;
    for (size_t b = 0; b < after.bytes.size(); ++b)
        after.bytes[b] =
            b < present.bytes.size() ? present.bytes[b] : static_cast<uint8_t>(~image.bytes[b]);
    for (size_t k = 0; k < write.words.size(); ++k) {
        if (k < write.written.size() && write.written[k] != 0)
            after.set_word(write.words[k].address, write.words[k].value);
    }
    return after;
}

uint32_t count_written(const words_write& write) {
    return static_cast<uint32_t>(std::count(write.written.begin(), write.written.end(), 1));
}

}  // namespace

program_plan ops_program_plan(ops_context& context, const program_request& request) {
    program_plan plan;
    plan.report.command = ops_command::program;
    plan.full = request.full;
    plan.force = request.force;
    plan.backup_folder = request.backup_folder;
    std::vector<int> positions;
    if (!ops_find_slaves(context, request.slaves, plan.report, positions)) {
        plan.ended = true;
        return plan;
    }
    const auto image = std::make_shared<const sii_image>(request.image);
    plan.slaves.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        plan.slaves[i].report.position = positions[i];
        plan.slaves[i].image = image;
        plan.slaves[i].hex_gaps = request.hex_gaps;
    }
    const double read_start_ms = context.link.now_ms();
    // With --esi each slave's image comes from its present header; one without an image refuses
    // the whole run unless --skip-unmatched.
    if (request.choose)
        choose_images(context, request, plan);

    // The image's own refusals for all before any EEPROM is touched.
    for (program_slave_plan& s : plan.slaves) {
        if (!s.settled)
            check_image(plan, s);
    }
    plan.refused = std::any_of(plan.slaves.begin(), plan.slaves.end(),
                               [](const program_slave_plan& s) { return s.refusing; });
    if (plan.refused && !request.choose) {
        plan.stopped_before_reading = true;
        return plan;
    }

    read_present(context, plan);
    plan.read_ms = ops_elapsed_ms(read_start_ms, context.link.now_ms());
    plan.backup_time = ops_utc_now(context);
    // Every check of every slave before the first word is written anywhere.
    decide(plan);
    return plan;
}

bool program_plan_replace_image(program_plan& plan, size_t index, sii_image image,
                                std::string& error) {
    if (index >= plan.slaves.size()) {
        error = "the plan has no slave " + std::to_string(index + 1);
        return false;
    }
    program_slave_plan& s = plan.slaves[index];
    if (!s.present_read || s.image_independent) {
        error = "slave " + std::to_string(s.report.position) +
                "'s present content was not read; its image cannot be replaced";
        return false;
    }
    const uint32_t needed = std::min(image_bytes_of(image), ops_class_bytes(s.large_class));
    if (s.present.bytes.size() < needed) {
        error = "the new image of slave " + std::to_string(s.report.position) +
                " is longer than the content read from it; plan the write again";
        return false;
    }
    s.image = std::make_shared<const sii_image>(std::move(image));
    s.hex_gaps.clear();
    decide(plan);
    return true;
}

ops_report ops_program_execute(ops_context& context, const program_plan& plan) {
    ops_report report = plan.report;
    if (plan.ended)
        return report;
    std::vector<slave_report> reports;
    for (const program_slave_plan& s : plan.slaves)
        reports.push_back(s.report);
    if (plan.stopped_before_reading) {
        report.slaves = std::move(reports);
        ops_report_finish(report);
        return report;
    }

    // Backups before the first write.
    for (size_t i = 0; i < plan.slaves.size(); ++i) {
        const program_slave_plan& s = plan.slaves[i];
        if (s.settled || !plan.backup_folder)
            continue;
        std::string path;
        std::string error;
        if (!backup_write(*plan.backup_folder, ops_backup_identity(s.report.position, s.present),
                          plan.backup_time, s.present.bytes, path, error))
            return ops_report_error(ops_command::program, OPS_EXIT_FILE,
                                    error + "; nothing was written");
        reports[i].backup = path;
    }

    // The writes of all slaves together.
    std::vector<words_write> writes;
    std::vector<size_t> index_of;
    for (size_t i = 0; i < plan.slaves.size(); ++i) {
        const program_slave_plan& s = plan.slaves[i];
        if (s.settled)
            continue;
        words_write write;
        write.position = s.report.position;
        write.words = s.words;
        writes.push_back(std::move(write));
        index_of.push_back(i);
    }
    const double write_start_ms = context.link.now_ms();
    ops_write_words(context, writes);
    const double write_ms = ops_elapsed_ms(write_start_ms, context.link.now_ms());

    // Read back the whole image range of every slave that can still be read.
    std::vector<range_plan> back;
    std::vector<size_t> back_index_of;
    for (size_t k = 0; k < writes.size(); ++k) {
        const words_write& write = writes[k];
        const program_slave_plan& s = plan.slaves[index_of[k]];
        slave_report& r = reports[index_of[k]];
        r.words_written = count_written(write);
        r.write_ms = write_ms;
        const bool stopped = write.fault == transfer_fault::silent ||
                             write.fault == transfer_fault::cancelled || ops_cancelled(context);
        if (stopped) {
            // Not read back: the words still differing are those not confirmed written.
            r.differing_ranges =
                sii_word_differences(content_after_write(s.present, write, *s.image), *s.image);
            settle_fault(context, r, write.fault, write.refusal, program_phase::write, plan.full);
            continue;
        }
        back.push_back({s.report.position, 0, image_bytes_of(*s.image)});
        back_index_of.push_back(k);
    }
    const double back_start_ms = context.link.now_ms();
    const std::vector<range_read> readback =
        ops_read_ranges(context, back, progress_stage::verifying);
    const double read_after_ms = ops_elapsed_ms(back_start_ms, context.link.now_ms());
    for (size_t b = 0; b < readback.size(); ++b) {
        const range_read& rb = readback[b];
        const words_write& write = writes[back_index_of[b]];
        const size_t i = index_of[back_index_of[b]];
        const program_slave_plan& s = plan.slaves[i];
        slave_report& r = reports[i];
        r.read_ms = plan.read_ms + read_after_ms;
        if (!ops_read_complete(rb)) {
            r.differing_ranges =
                sii_word_differences(content_after_write(s.present, write, *s.image), *s.image);
            settle_fault(context, r, rb.fault, rb.refusal, program_phase::read_back, plan.full);
            continue;
        }
        r.differing_ranges = sii_word_differences(rb.bytes, s.image->bytes);
        if (r.differing_ranges.empty()) {
            r.outcome = slave_outcome::verified;
        } else if (write.fault != transfer_fault::none) {
            r.outcome = slave_outcome::device_fault;
            r.message = transfer_fault_message(write.fault, write.refusal);
        } else {
            r.outcome = slave_outcome::verify_failed;
        }
    }

    report.slaves = std::move(reports);
    ops_report_finish(report);
    return report;
}
