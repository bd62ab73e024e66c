// `slaves`: the SII header of every slave on the segment, read together.
#include <algorithm>

#include "operations.h"
#include "ops_steps.h"
#include "sii_checksum.h"

// Reads only the header of every slave in one round and decodes identity, size and checksum from
// it; a failed read gets a fault entry instead of a header.
ops_report ops_scan(ops_context& context) {
    ops_report report;
    report.command = ops_command::slaves;
    std::vector<int> positions;
    if (!ops_find_slaves(context, slave_selection{true, {}}, report, positions))
        return report;
    std::vector<range_plan> plan;
    for (const int p : positions)
        plan.push_back({p, 0, OPS_HEADER_BYTES});
    const std::vector<range_read> reads = ops_read_ranges(context, plan, progress_stage::reading);
    for (const range_read& r : reads) {
        slave_report s;
        s.position = r.position;
        if (!ops_read_complete(r)) {
            s.outcome = ops_fault_outcome(context, r.fault);
            s.message = ops_fault_message(context, r.fault, {}, "scan");
            report.slaves.push_back(std::move(s));
            continue;
        }
        const sii_image image{r.bytes};
        const std::optional<sii_header> header = sii_read_header(image);
        const std::optional<sii_checksum_verdict> checksum = sii_header_checksum(image);
        slave_header h;
        h.vendor_id = header->vendor_id;
        h.product_code = header->product_code;
        h.revision = header->revision;
        h.serial = header->serial;
        h.alias = header->alias;
        // The EEPROM size that the header's Size word declares, in bytes.
        h.eeprom_bytes = sii_eeprom_bytes(header->size_word);
        // False both where no checksum verdict could be made and where the verdict is wrong.
        h.checksum_ok = checksum && checksum->ok;
        // Blank only when every header byte read is 0xFF.
        h.blank = std::all_of(r.bytes.begin(), r.bytes.end(), [](uint8_t b) { return b == 0xFF; });
        s.header = h;
        report.slaves.push_back(std::move(s));
    }
    ops_report_finish(report);
    return report;
}
