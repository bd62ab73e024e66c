// `program`: check the image, read every slave's present content, refuse before any write, back
// up, write the differing words of all slaves together, read back and verify.
#include <algorithm>
#include <cstdio>

#include "eeprom_size.h"
#include "exit_status.h"
#include "operations.h"
#include "ops_steps.h"
#include "sii_checksum.h"
#include "sii_file_problems.h"

namespace {

// The byte length of an image's whole words: the range read, written and read back.
uint32_t image_bytes_of(const sii_image& image) {
    return static_cast<uint32_t>(image.word_count() * 2);
}

// One slave's way through the program.
struct slave_work {
    slave_report report;
    const sii_image* image = nullptr;  // what it is to hold
    bool done = false;  // the outcome is settled
    bool large_class = false;
    sii_image present;  // content before any write (the image's range, more for the backup)
    uint32_t eeprom_bytes = 0;
    std::vector<word_value> plan;  // the words to write
    words_write write;
};

// Before the first write a fault ends the slave's program with nothing written; from the write
// on, the message counts the words written (a link gone down says so, and what to do).
enum class program_phase : uint8_t { before_write, write, read_back };

void settle_fault(const ops_context& context, slave_work& w, transfer_fault fault,
                  const std::string& refusal = {},
                  program_phase phase = program_phase::before_write, bool full = false) {
    if (fault == transfer_fault::none)
        fault = transfer_fault::silent;
    w.report.outcome = ops_fault_outcome(context, fault);
    const char* activity = phase == program_phase::write       ? "write"
                           : phase == program_phase::read_back ? "read-back"
                                                               : "read";
    w.report.message = ops_fault_message(context, fault, refusal, activity,
                                         w.report.words_written, full);
    w.done = true;
}

std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The refusal that applies to a slave, if any: the image's size against the EEPROM's, then the
// identity of a slave whose present header is valid (a blank or corrupt header is no identity).
bool refuse(slave_work& w, const sii_image& image) {
    if (image.byte_count() > w.eeprom_bytes) {
        w.report.outcome = slave_outcome::refused_size;
        w.report.message =
            ops_size_refusal(static_cast<uint32_t>(image.byte_count()), w.eeprom_bytes) +
            " (by its Size word); use --force to write it anyway";
        return true;
    }
    const std::optional<sii_checksum_verdict> present_checksum = sii_header_checksum(w.present);
    const std::optional<sii_header> present = sii_read_header(w.present);
    const std::optional<sii_header> wanted = sii_read_header(image);
    if (present_checksum && present_checksum->ok && present && wanted &&
        (present->vendor_id != wanted->vendor_id ||
         present->product_code != wanted->product_code)) {
        w.report.outcome = slave_outcome::refused_identity;
        w.report.message = "the image is for vendor " + hex8(wanted->vendor_id) + " product " +
                           hex8(wanted->product_code) + "; this slave is vendor " +
                           hex8(present->vendor_id) + " product " + hex8(present->product_code) +
                           "; use --force to write it anyway";
        return true;
    }
    return false;
}

// The image range of what the slave holds after the write: its present content with the words
// confirmed written. Words never read (past a forced write beyond the EEPROM) count as differing.
sii_image content_after_write(const slave_work& w, const sii_image& image) {
    sii_image after = image;
    for (size_t b = 0; b < after.bytes.size(); ++b)
        after.bytes[b] =
            b < w.present.bytes.size() ? w.present.bytes[b] : static_cast<uint8_t>(~image.bytes[b]);
    for (size_t k = 0; k < w.write.words.size(); ++k) {
        if (k < w.write.written.size() && w.write.written[k] != 0)
            after.set_word(w.write.words[k].address, w.write.words[k].value);
    }
    return after;
}

// `--esi`: each slave's header, read for all together, chooses its image. true when a slave has
// none (refused_no_esi); a slave that does not answer is settled as a fault.
bool choose_images(ops_context& context, const program_request& request,
                   std::vector<slave_work>& work) {
    std::vector<range_plan> plan;
    for (const slave_work& w : work)
        plan.push_back({w.report.position, 0, OPS_HEADER_BYTES});
    bool unmatched = false;
    for (range_read& r : ops_read_ranges(context, plan, progress_stage::header)) {
        slave_work& w = *std::find_if(work.begin(), work.end(), [&r](const slave_work& s) {
            return s.report.position == r.position;
        });
        if (!ops_read_complete(r)) {
            settle_fault(context, w, r.fault, r.refusal);
            continue;
        }
        sii_image header;
        header.bytes = std::move(r.bytes);
        const slave_image_choice choice = request.choose(header);
        if (!choice.image) {
            w.report.outcome = slave_outcome::refused_no_esi;
            w.report.message = choice.message;
            w.done = true;
            unmatched = true;
            continue;
        }
        w.image = choice.image;
        w.report.esi_file = choice.esi_file;
        w.report.esi_device = choice.esi_device;
    }
    return unmatched;
}

uint32_t count_written(const words_write& write) {
    return static_cast<uint32_t>(std::count(write.written.begin(), write.written.end(), 1));
}

}  // namespace

ops_report ops_program(ops_context& context, const program_request& request) {
    ops_report report;
    report.command = ops_command::program;
    std::vector<int> positions;
    if (!ops_find_slaves(context, request.slaves, report, positions))
        return report;
    std::vector<slave_work> work(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        work[i].report.position = positions[i];
        work[i].image = &request.image;
    }
    const double read_start_ms = context.link.now_ms();
    // With --esi each slave's image comes from its present header; one without an image refuses
    // the whole run unless --skip-unmatched.
    bool refused = false;
    if (request.choose)
        refused = choose_images(context, request, work) && !request.skip_unmatched;

    // An image whose header checksum is wrong would make every slave refuse its configuration
    // at power-up: refused for all before any EEPROM is touched.
    if (!request.force) {
        for (slave_work& w : work) {
            if (w.done)
                continue;
            const std::optional<sii_checksum_verdict> checksum = sii_header_checksum(*w.image);
            if (!(checksum && checksum->ok)) {
                w.report.outcome = slave_outcome::refused_checksum;
                w.report.message = checksum ? "the image's header checksum is wrong ('quorvel "
                                              "image fix' repairs it); use --force to write it "
                                              "anyway"
                                            : "the image holds no SII header (it is shorter than "
                                              "8 words); use --force to write it anyway";
                w.done = true;
                refused = true;
                continue;
            }
            // An image that `image check` calls unsound is refused the same way, with its
            // problems (the holes of an Intel HEX file among them).
            const std::vector<std::string> problems = sii_file_problems(
                *w.image, w.image == &request.image ? request.hex_gaps
                                                    : std::vector<intel_hex_gap>{});
            if (!problems.empty()) {
                std::string listed;
                for (const std::string& problem : problems)
                    listed += (listed.empty() ? "" : "; ") + problem;
                w.report.outcome = slave_outcome::refused_unsound;
                w.report.message =
                    "the image is unsound: " + listed + "; use --force to write it anyway";
                w.done = true;
                refused = true;
            }
        }
        if (refused && !request.choose) {
            for (slave_work& w : work)
                report.slaves.push_back(w.report);
            ops_report_finish(report);
            return report;
        }
    }

    // Present content over each image's range, all slaves together.
    std::vector<range_plan> plan;
    for (slave_work& w : work) {
        if (w.done)
            continue;
        const uint32_t image_bytes = image_bytes_of(*w.image);
        const std::optional<bool> large = ops_large_class(context, w.report.position);
        if (!large) {
            settle_fault(context, w, transfer_fault::silent);
            continue;
        }
        w.large_class = *large;
        // No EEPROM holds more than its class's largest: an image beyond it is read only that
        // far (and refused for its size).
        const uint32_t class_bytes =
            w.large_class ? EEPROM_LARGE_CLASS_BYTES_MAX : EEPROM_SMALL_CLASS_BYTES_MAX;
        plan.push_back({w.report.position, 0, std::min(image_bytes, class_bytes)});
    }
    auto work_of = [&work](int position) -> slave_work& {
        return *std::find_if(work.begin(), work.end(), [position](const slave_work& w) {
            return w.report.position == position;
        });
    };
    std::vector<range_plan> rest;
    for (range_read& r : ops_read_ranges(context, plan, progress_stage::reading)) {
        slave_work& w = work_of(r.position);
        if (!ops_read_complete(r)) {
            settle_fault(context, w, r.fault, r.refusal);
            continue;
        }
        w.present.bytes = std::move(r.bytes);
        const uint32_t image_bytes = image_bytes_of(*w.image);
        const std::optional<sii_header> header = sii_read_header(w.present);
        w.eeprom_bytes = eeprom_size_rule(w.large_class,
                                          header ? std::optional(header->size_word) : std::nullopt);
        // The backup holds all the Size word says the EEPROM holds, where that is more.
        const uint32_t size_word_bytes = header ? sii_eeprom_bytes(header->size_word) : 0;
        if (request.backup_folder && size_word_bytes == w.eeprom_bytes &&
            w.eeprom_bytes > image_bytes)
            rest.push_back({w.report.position, image_bytes, w.eeprom_bytes - image_bytes});
    }
    for (range_read& r : ops_read_ranges(context, rest, progress_stage::backup)) {
        slave_work& w = work_of(r.position);
        if (!ops_read_complete(r)) {
            settle_fault(context, w, r.fault, r.refusal);
            continue;
        }
        w.present.bytes.insert(w.present.bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    const double read_before_ms = ops_elapsed_ms(read_start_ms, context.link.now_ms());

    // Every check of every slave before the first word is written anywhere.
    for (slave_work& w : work) {
        if (w.done)
            continue;
        // Beyond what the EEPROM's class can hold no --force helps: no transfer gets there.
        const uint32_t image_bytes = image_bytes_of(*w.image);
        if (image_bytes > ops_class_bytes(w.large_class)) {
            w.report.outcome = slave_outcome::refused_size;
            w.report.message = ops_size_refusal(image_bytes, ops_class_bytes(w.large_class));
            w.done = true;
            refused = true;
        } else if (!request.force && refuse(w, *w.image)) {
            w.done = true;
            refused = true;
        }
    }
    for (slave_work& w : work) {
        if (w.done)
            continue;
        const sii_image& image = *w.image;
        const uint32_t image_bytes = image_bytes_of(image);
        const std::span<const uint8_t> present(
            w.present.bytes.data(), std::min<size_t>(w.present.bytes.size(), image_bytes));
        w.report.differing_ranges = sii_word_differences(present, image.bytes);
        w.report.read_ms = read_before_ms;
        if (refused) {
            // Left alone because another slave was refused: what it holds against the image.
            w.report.outcome =
                w.report.differing_ranges.empty() ? slave_outcome::equal : slave_outcome::differ;
            w.report.message = "not written: another slave was refused";
            w.done = true;
            continue;
        }
        for (uint32_t a = 0; a < image.word_count(); ++a) {
            const uint16_t wanted = *image.word(a);
            if (request.full || w.present.word(a) != wanted)
                w.plan.push_back({static_cast<uint16_t>(a), wanted});
        }
        if (w.plan.empty()) {
            // Read equal: nothing to write, nothing to back up.
            w.report.outcome = slave_outcome::verified;
            w.done = true;
        }
    }

    // Backups before the first write.
    for (slave_work& w : work) {
        if (w.done || !request.backup_folder)
            continue;
        std::string path;
        std::string error;
        if (!ops_write_backup(context, *request.backup_folder, w.report.position, w.present, path,
                              error)) {
            ops_report failed = ops_report_error(ops_command::program, OPS_EXIT_FILE,
                                                 error + "; nothing was written");
            return failed;
        }
        w.report.backup = path;
    }

    // The writes of all slaves together.
    std::vector<words_write> writes;
    for (slave_work& w : work) {
        if (w.done)
            continue;
        words_write write;
        write.position = w.report.position;
        write.words = w.plan;
        writes.push_back(std::move(write));
    }
    const double write_start_ms = context.link.now_ms();
    ops_write_words(context, writes);
    const double write_ms = ops_elapsed_ms(write_start_ms, context.link.now_ms());

    // Read back the whole image range of every slave that can still be read.
    std::vector<range_plan> back;
    for (words_write& write : writes) {
        slave_work& w = work_of(write.position);
        const sii_image& image = *w.image;
        w.write = std::move(write);
        w.report.words_written = count_written(w.write);
        w.report.write_ms = write_ms;
        const bool stopped = w.write.fault == transfer_fault::silent ||
                             w.write.fault == transfer_fault::cancelled || ops_cancelled(context);
        if (stopped) {
            // Not read back: the words still differing are those not confirmed written.
            w.report.differing_ranges = sii_word_differences(content_after_write(w, image), image);
            settle_fault(context, w, w.write.fault, w.write.refusal, program_phase::write,
                         request.full);
            continue;
        }
        back.push_back({w.report.position, 0, image_bytes_of(image)});
    }
    const double back_start_ms = context.link.now_ms();
    const std::vector<range_read> readback =
        ops_read_ranges(context, back, progress_stage::verifying);
    const double read_after_ms = ops_elapsed_ms(back_start_ms, context.link.now_ms());
    for (const range_read& r : readback) {
        slave_work& w = work_of(r.position);
        const sii_image& image = *w.image;
        w.report.read_ms = read_before_ms + read_after_ms;
        if (!ops_read_complete(r)) {
            w.report.differing_ranges = sii_word_differences(content_after_write(w, image), image);
            settle_fault(context, w, r.fault, r.refusal, program_phase::read_back, request.full);
            continue;
        }
        w.report.differing_ranges = sii_word_differences(r.bytes, image.bytes);
        if (w.report.differing_ranges.empty()) {
            w.report.outcome = slave_outcome::verified;
        } else if (w.write.fault != transfer_fault::none) {
            w.report.outcome = slave_outcome::device_fault;
            w.report.message = transfer_fault_message(w.write.fault, w.write.refusal);
        } else {
            w.report.outcome = slave_outcome::verify_failed;
        }
        w.done = true;
    }

    for (slave_work& w : work)
        report.slaves.push_back(std::move(w.report));
    ops_report_finish(report);
    return report;
}
