// `read`, `verify` and the read behind `info --adapter`: EEPROM content of several slaves at once.
#include <algorithm>

#include "eeprom_size.h"
#include "exit_status.h"
#include "operations.h"
#include "ops_steps.h"

namespace {

// One slave's result in read_eeproms: fault stays none only when every planned range came back
// whole, and then image holds the bytes from EEPROM address 0 on.
struct slave_read {
    int position = 0;
    sii_image image;
    transfer_fault fault = transfer_fault::none;
    std::string refusal;  // the link's reason where it refused the read
    // Set only where the Control/Status register answered; it picks the class limit and is passed
    // to the size rule.
    bool large_class = false;  // EEPROM Control/Status bit 7
};

// Each slave's EEPROM: `size` bytes, or by the size rule (the header first, for its Size word,
// then the rest).
std::vector<slave_read> read_eeproms(ops_context& context, const std::vector<int>& positions,
                                     uint32_t size, std::string* size_error = nullptr) {
    // One entry per position, in the order of `positions`, including slaves that did not answer;
    // the reads below find their entry by position.
    std::vector<slave_read> results;
    std::vector<range_plan> plan;
    for (const int p : positions) {
        slave_read result;
        result.position = p;
        // A slave whose Control/Status register does not answer is marked silent here and gets no
        // range in the plan, so its EEPROM is never read.
        const std::optional<bool> large = ops_large_class(context, p);
        if (!large) {
            result.fault = transfer_fault::silent;
        } else {
            result.large_class = *large;
            // The first range is the whole --size when one is given, else just the header, whose
            // Size word decides the rest; e.g. size 0 reads OPS_HEADER_BYTES now and the remainder
            // in the second round.
            const uint32_t first = size != 0 ? size : OPS_HEADER_BYTES;
            plan.push_back({p, 0, first});
            // Only the first slave whose class cannot hold --size is named; the check needs
            // `size_error`, so a call without it does not compare --size with the class limit.
            if (size_error != nullptr && size_error->empty() && size > ops_class_bytes(*large))
                *size_error = "--size " + std::to_string(size) + " reaches past the EEPROM of slave " +
                              std::to_string(p) + ", which holds at most " +
                              std::to_string(ops_class_bytes(*large)) + " bytes";
        }
        results.push_back(std::move(result));
    }
    // A size past an EEPROM is the user's mistake: nothing is read.
    if (size_error != nullptr && !size_error->empty())
        return {};
    // Returns the entry for a position; every range is planned from a position already in
    // `results`, so the search always finds one.
    auto result_of = [&results](int position) -> slave_read& {
        return *std::find_if(results.begin(), results.end(),
                             [position](const slave_read& r) { return r.position == position; });
    };
    std::vector<range_plan> rest;
    // Without --size the header comes first and says how far the EEPROM reaches.
    const progress_stage first_stage = size != 0 ? progress_stage::reading : progress_stage::header;
    // First round: all planned slaves read together; a slave whose first range fails keeps no
    // bytes and is left out of the second round.
    for (range_read& r : ops_read_ranges(context, plan, first_stage)) {
        slave_read& result = result_of(r.position);
        if (!ops_read_complete(r)) {
            // A range that ended short without naming a fault is still a failure, reported as
            // silent.
            result.fault = r.fault == transfer_fault::none ? transfer_fault::silent : r.fault;
            result.refusal = r.refusal;
            continue;
        }
        result.image.bytes = std::move(r.bytes);
        if (size != 0)
            continue;
        // Without --size the header decides the length: the size rule gets the class and the Size
        // word, or nothing where the header does not parse.
        const std::optional<sii_header> header = sii_read_header(result.image);
        const uint32_t bytes = eeprom_size_rule(
            result.large_class, header ? std::optional(header->size_word) : std::nullopt);
        // Where the rule reaches no further than the header, the image is already complete;
        // otherwise only the bytes after the header are planned, starting at OPS_HEADER_BYTES.
        if (bytes > OPS_HEADER_BYTES)
            rest.push_back({r.position, OPS_HEADER_BYTES, bytes - OPS_HEADER_BYTES});
    }
    // Second round, size rule only: `rest` stays empty when --size was given, so nothing is read
    // then.
    for (range_read& r : ops_read_ranges(context, rest, progress_stage::reading)) {
        slave_read& result = result_of(r.position);
        if (!ops_read_complete(r)) {
            result.fault = r.fault == transfer_fault::none ? transfer_fault::silent : r.fault;
            result.refusal = r.refusal;
            // The header bytes from the first round are dropped, so a failed slave never carries a
            // partial image.
            result.image.bytes.clear();
            continue;
        }
        // Appended after the header, giving one image contiguous from address 0.
        result.image.bytes.insert(result.image.bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    return results;
}

// Turns a failed read into a report entry: interrupted where cancelled, else a device fault, with
// the fault's sentence for a read.
slave_report fault_report(const ops_context& context, const slave_read& r) {
    slave_report s;
    s.position = r.position;
    s.outcome = ops_fault_outcome(context, r.fault);
    s.message = ops_fault_message(context, r.fault, r.refusal, "read");
    return s;
}

}  // namespace

// Replaces every "{slave}" in the pattern with the position; a pattern without it is returned
// unchanged.
std::string ops_slave_file(const std::string& pattern, int position) {
    static constexpr std::string_view placeholder = "{slave}";
    std::string file = pattern;
    for (size_t at = file.find(placeholder); at != std::string::npos;
         at = file.find(placeholder, at)) {
        const std::string number = std::to_string(position);
        file.replace(at, placeholder.size(), number);
        // Searching resumes after the inserted digits, so they are never scanned again; e.g.
        // "eeprom-{slave}.bin" with position 3 gives "eeprom-3.bin".
        at += number.size();
    }
    return file;
}

ops_report ops_read(ops_context& context, const read_request& request) {
    ops_report report;
    report.command = ops_command::read;
    std::vector<int> positions;
    if (!ops_find_slaves(context, request.slaves, report, positions))
        return report;
    // Filled by read_eeproms when --size exceeds a selected slave's class limit; then no EEPROM is
    // read and the command ends as a usage error.
    std::string size_error;
    const std::vector<slave_read> reads =
        read_eeproms(context, positions, request.size, &size_error);
    if (!size_error.empty())
        return ops_report_error(ops_command::read, OPS_EXIT_USAGE, size_error);
    // Reads come in selection order; faulted slaves get a fault entry, read slaves are saved to
    // their own file.
    for (const slave_read& r : reads) {
        if (r.fault != transfer_fault::none) {
            report.slaves.push_back(fault_report(context, r));
            continue;
        }
        slave_report s;
        s.position = r.position;
        s.file = ops_slave_file(request.file, r.position);
        std::string error;
        // A slave whose file fails is left out of report.slaves; only the first such error is
        // kept.
        if (!sii_save_file(s.file, r.image, request.format, error)) {
            // The device was read; the file is what failed: the whole command says so, and no
            // summary claims a read that was not kept.
            if (report.error.empty())
                report.error = error;
            continue;
        }
        // The bytes actually read, which under the size rule can differ from slave to slave.
        s.bytes = static_cast<uint32_t>(r.image.byte_count());
        report.slaves.push_back(std::move(s));
    }
    ops_report_finish(report);
    // Set after ops_report_finish, so a file failure's exit status is what the command returns,
    // whatever finishing settled.
    if (!report.error.empty())
        report.exit = OPS_EXIT_FILE;
    return report;
}

ops_report ops_read_image(ops_context& context, int position, uint32_t size, sii_image& image) {
    ops_report report;
    report.command = ops_command::info;
    std::vector<int> positions;
    if (!ops_find_slaves(context, slave_selection{false, {position}}, report, positions))
        return report;
    // No size error is passed, so a nonzero size is read as given without the class limit check;
    // the read image is moved out to the caller.
    for (slave_read& r : read_eeproms(context, positions, size)) {
        if (r.fault != transfer_fault::none) {
            report.slaves.push_back(fault_report(context, r));
            continue;
        }
        slave_report s;
        s.position = r.position;
        s.bytes = static_cast<uint32_t>(r.image.byte_count());
        image = std::move(r.image);
        report.slaves.push_back(std::move(s));
    }
    // Entries sorted by position for the report.
    std::sort(report.slaves.begin(), report.slaves.end(),
              [](const slave_report& a, const slave_report& b) { return a.position < b.position; });
    ops_report_finish(report);
    return report;
}

ops_report ops_verify(ops_context& context, const slave_selection& slaves, const sii_image& image) {
    ops_report report;
    report.command = ops_command::verify;
    std::vector<int> positions;
    if (!ops_find_slaves(context, slaves, report, positions))
        return report;
    // The image's length in bytes from its word count: each slave is compared over exactly this
    // span from address 0.
    const auto image_bytes = static_cast<uint32_t>(image.word_count() * 2);
    std::vector<range_plan> plan;
    // An image larger than a slave's EEPROM can hold is the user's mistake, not the device's:
    // said with both sizes, before that slave's EEPROM is read.
    std::vector<slave_report> refused;
    // Per slave: no answer from Control/Status gives a silent fault, an image beyond the class
    // limit a refused_size, and only the rest are planned for reading.
    for (const int p : positions) {
        const std::optional<bool> large = ops_large_class(context, p);
        slave_report s;
        s.position = p;
        if (!large) {
            s.outcome = ops_fault_outcome(context, transfer_fault::silent);
            s.message = ops_fault_message(context, transfer_fault::silent, {}, "verify");
            refused.push_back(std::move(s));
        } else if (image_bytes > ops_class_bytes(*large)) {
            s.outcome = slave_outcome::refused_size;
            s.message = ops_size_refusal(image_bytes, ops_class_bytes(*large));
            refused.push_back(std::move(s));
        } else {
            plan.push_back({p, 0, image_bytes});
        }
    }
    // Refused and silent slaves come first in the report, then the read slaves in the order the
    // reads return.
    report.slaves = std::move(refused);
    for (const range_read& r : ops_read_ranges(context, plan, progress_stage::verifying)) {
        slave_report s;
        s.position = r.position;
        if (!ops_read_complete(r)) {
            // The outcome takes the raw fault; the message counts a short read without a fault as
            // silent.
            s.outcome = ops_fault_outcome(context, r.fault);
            s.message = ops_fault_message(
                context, r.fault == transfer_fault::none ? transfer_fault::silent : r.fault,
                r.refusal, "verify");
        } else {
            // Differences are collected word by word between the bytes read and the image; none
            // means equal.
            s.differing_ranges = sii_word_differences(r.bytes, image.bytes);
            s.outcome = s.differing_ranges.empty() ? slave_outcome::equal : slave_outcome::differ;
        }
        report.slaves.push_back(std::move(s));
    }
    ops_report_finish(report);
    return report;
}
