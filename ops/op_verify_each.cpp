// `verify --esi`: each slave's header chooses its image, then every slave is compared with its own.
#include <algorithm>

#include "operations.h"
#include "ops_steps.h"

namespace {

// The outcome comes from the raw fault (interrupted or device fault); the message treats a short
// read without a fault as silent.
void settle_read_fault(const ops_context& context, slave_report& s, const range_read& r) {
    s.outcome = ops_fault_outcome(context, r.fault);
    s.message = ops_fault_message(
        context, r.fault == transfer_fault::none ? transfer_fault::silent : r.fault, {}, "verify");
}

}  // namespace

// Two rounds: every header is read and the chooser picks each slave's image from it, then each
// chosen slave is read over its image's length and compared with it.
ops_report ops_verify_each(ops_context& context, const slave_selection& slaves,
                           const slave_image_chooser& choose) {
    ops_report report;
    report.command = ops_command::verify;
    std::vector<int> positions;
    if (!ops_find_slaves(context, slaves, report, positions))
        return report;
    std::vector<range_plan> headers;
    for (const int p : positions)
        headers.push_back({p, 0, OPS_HEADER_BYTES});

    // Verifying writes nothing: a slave without an image is refused, the others still compared.
    std::vector<slave_report> results;
    // Kept parallel to `plan`: both get one entry per chosen slave in the same step, so plan index
    // k names the image at index k.
    std::vector<const sii_image*> images;
    std::vector<range_plan> plan;
    for (range_read& r : ops_read_ranges(context, headers, progress_stage::header)) {
        slave_report s;
        s.position = r.position;
        if (!ops_read_complete(r)) {
            settle_read_fault(context, s, r);
            results.push_back(std::move(s));
            continue;
        }
        sii_image header;
        header.bytes = std::move(r.bytes);
        // Called once per slave whose header was read; the returned pointer is only stored, so the
        // image must outlive this operation.
        const slave_image_choice choice = choose(header);
        if (!choice.image) {
            s.outcome = slave_outcome::refused_no_esi;
            s.message = choice.message;
            results.push_back(std::move(s));
            continue;
        }
        s.esi_file = choice.esi_file;
        s.esi_device = choice.esi_device;
        // Each slave is read over its own image's length, which can differ from slave to slave.
        plan.push_back({s.position, 0, static_cast<uint32_t>(choice.image->word_count() * 2)});
        images.push_back(choice.image);
        results.push_back(std::move(s));
    }
    const std::vector<range_read> reads = ops_read_ranges(context, plan, progress_stage::verifying);
    for (const range_read& r : reads) {
        // Every read position comes from a plan entry that was built alongside a `results` entry,
        // so both searches find a match.
        slave_report& s =
            *std::find_if(results.begin(), results.end(),
                          [&r](const slave_report& x) { return x.position == r.position; });
        const size_t k = static_cast<size_t>(
            std::find_if(plan.begin(), plan.end(),
                         [&r](const range_plan& p) { return p.position == r.position; }) -
            plan.begin());
        if (!ops_read_complete(r)) {
            settle_read_fault(context, s, r);
            continue;
        }
        s.differing_ranges = sii_word_differences(r.bytes, images[k]->bytes);
        s.outcome = s.differing_ranges.empty() ? slave_outcome::equal : slave_outcome::differ;
    }
    // The order follows the header reads, with refused and failed slaves in place.
    report.slaves = std::move(results);
    ops_report_finish(report);
    return report;
}
