// The station's loop: a unit arrives, is programmed as `program --reload` programs, takes its
// serial number and its record in one store transaction before the first word, and is recorded
// as finished before its verdict is shown; then the station waits for the unit to go.
#include "station_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "exit_status.h"
#include "ops_steps.h"
#include "program_plan.h"
#include "record_id.h"
#include "sha256.h"
#include "sii_checksum.h"
#include "time_source.h"

namespace {

bool cancelled(const station_context& context) {
    return context.cancel != nullptr && context.cancel->load();
}

// "2026-12-17T19:53:38Z".
std::string iso_utc(std::time_t t) {
    using namespace std::chrono;
    const sys_seconds at{seconds{t}};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Until `slaves` slaves answer, unchanged for the settling time (a board just powered up is
// still loading its EEPROM). A link that is down or a segment with no answer is no unit. false
// when SIGINT came first.
bool wait_for_unit(station_context& context, const station_options& options) {
    context.sink.waiting_for_unit();
    int64_t stable_since_us = -1;
    while (!cancelled(context)) {
        const int answering = context.link.count_slaves();
        const int64_t now_us = context.time.now_us();
        if (answering != options.slaves) {
            stable_since_us = -1;
        } else if (stable_since_us < 0) {
            stable_since_us = now_us;
        } else if (now_us - stable_since_us >= int64_t{options.settle_ms} * 1000) {
            context.sink.unit_found(answering);
            return true;
        }
        context.time.sleep_ms(options.poll_ms);
    }
    return false;
}

// Until no slave answers on two counts in a row (or the link is down), so that one unit is never
// programmed twice by accident. false when SIGINT came first.
bool wait_for_removal(station_context& context, const station_options& options) {
    context.sink.remove_unit();
    int silent_counts = 0;
    while (!cancelled(context)) {
        silent_counts = context.link.count_slaves() == 0 ? silent_counts + 1 : 0;
        if (silent_counts >= 2)
            return true;
        context.time.sleep_ms(options.poll_ms);
    }
    return false;
}

// The unit's records as far as its present headers tell: identity of a valid header, the serial
// words as found.
std::vector<production_record> records_from_headers(station_context& context,
                                                    const station_options& options,
                                                    ops_context& ops,
                                                    std::vector<serial_request>& serials) {
    std::vector<range_plan> plan;
    for (int position = 1; position <= options.slaves; ++position)
        plan.push_back({position, 0, OPS_HEADER_BYTES});
    const std::vector<range_read> headers = ops_read_ranges(ops, plan, progress_stage::header);
    const std::string time = iso_utc(context.utc_now != nullptr ? context.utc_now()
                                                                : std::time(nullptr));
    std::vector<production_record> records(static_cast<size_t>(options.slaves));
    serials.assign(records.size(), serial_request{options.serial_from, std::nullopt});
    for (size_t i = 0; i < records.size(); ++i) {
        production_record& r = records[i];
        r.id = record_id_make();
        r.time = time;
        r.station = options.station;
        r.adapter = options.adapter;
        r.position = static_cast<int>(i) + 1;
        r.image_source = options.image_path;
        r.version = options.version;
        r.outcome = "started";
        if (i >= headers.size() || !ops_read_complete(headers[i]))
            continue;
        const sii_image header{headers[i].bytes};
        const std::optional<sii_header> fields = sii_read_header(header);
        const std::optional<sii_checksum_verdict> checksum = sii_header_checksum(header);
        if (!fields)
            continue;
        // A blank EEPROM (its header all 0xFF, as erased) holds no serial: its serial words'
        // 0xFFFFFFFF is no number anyone gave, so the record leaves serial_before empty.
        const bool blank = std::all_of(headers[i].bytes.begin(), headers[i].bytes.end(),
                                       [](uint8_t b) { return b == 0xFF; });
        if (!blank)
            r.serial_before = fields->serial;
        r.serial = fields->serial;
        if (checksum && checksum->ok) {
            r.vendor_id = fields->vendor_id;
            r.product_code = fields->product_code;
            r.revision = fields->revision;
            serials[i].present_serial = fields->serial;
        }
        if (options.choose) {
            const slave_image_choice choice = options.choose(header);
            if (choice.image != nullptr) {
                r.image_source = choice.esi_file;
                r.esi_device = choice.esi_device;
            }
        }
    }
    return records;
}

// The verdict's sentence: what the decisive slave says, or that all went well.
std::string reason_of(const ops_report& report) {
    if (!report.error.empty())
        return report.error;
    const slave_report* decisive = report.decisive_slave();
    if (decisive == nullptr)
        return "no slave was programmed";
    if (report.exit == OPS_EXIT_DONE) {
        uint32_t words = 0;
        for (const slave_report& s : report.slaves)
            words += s.words_written;
        return "verified and accepted by the slave controller, " + std::to_string(words) +
               (words == 1 ? " word written" : " words written");
    }
    if (decisive->outcome == slave_outcome::interrupted)
        return "interrupted: the unit is recorded as interrupted; program it again";
    if (decisive->outcome == slave_outcome::verify_failed)
        return "words still differ after the write: verification failed";
    std::string reason = decisive->message.empty() ? slave_outcome_name(decisive->outcome)
                                                   : decisive->message;
    if (report.slaves.size() > 1)
        reason = "slave " + std::to_string(decisive->position) + ": " + reason;
    return reason;
}

// A unit left as it was because the record store cannot be reached: no serial can be given and
// no record kept, so not a word is written.
station_verdict untouched_verdict(const std::string& unreachable) {
    station_verdict verdict;
    verdict.exit = OPS_EXIT_FILE;
    verdict.untouched = true;
    verdict.reason = unreachable + "; the unit was not touched";
    return verdict;
}

// One unit from its detection to its verdict. `fatal` is set when the store failed: the station
// cannot go on without it.
station_verdict program_unit(station_context& context, const station_options& options,
                             std::string& fatal) {
    // The store first: a unit whose serial and record cannot be made is not read or written.
    std::string unreachable;
    if (!context.store.reachable(unreachable))
        return untouched_verdict(unreachable);
    ops_context ops{context.link, context.progress, context.cancel, context.utc_now};
    const double start_ms = context.link.now_ms();
    std::vector<serial_request> serials;
    std::vector<production_record> records =
        records_from_headers(context, options, ops, serials);

    program_request request;
    for (int position = 1; position <= options.slaves; ++position)
        request.slaves.positions.push_back(position);
    request.image = options.image;
    request.hex_gaps = options.hex_gaps;
    request.choose = options.choose;
    request.backup_folder = options.backup_folder;
    // The plan reads the unit and decides every refusal before any write.
    program_plan plan = ops_program_plan(ops, request);
    bool began = false;
    bool store_failed = false;
    std::string store_error;
    if (!plan.ended && !plan.refused) {
        // The serials and the started records in one transaction, then each serial written into
        // its image's serial words (0x0E-0x0F, outside the header checksum: the image stays
        // sound) and the plan decided again.
        std::vector<size_t> writable;
        std::vector<production_record> starting;
        std::vector<serial_request> asked;
        for (size_t k = 0; k < plan.slaves.size(); ++k) {
            const program_slave_plan& p = plan.slaves[k];
            if (!p.image || !p.present_read || p.image_independent)
                continue;
            production_record& r = records[static_cast<size_t>(p.report.position - 1)];
            if (const std::optional<sii_header> fields = sii_read_header(*p.image)) {
                r.vendor_id = fields->vendor_id;
                r.product_code = fields->product_code;
                r.revision = fields->revision;
                r.serial = fields->serial;
            }
            writable.push_back(k);
            starting.push_back(r);
            asked.push_back(serials[static_cast<size_t>(p.report.position - 1)]);
        }
        if (!writable.empty() && !context.store.begin_unit(starting, asked, store_error)) {
            // Lost since the unit arrived: nothing was written yet, so the unit waits for it too.
            if (!context.store.reachable(unreachable)) {
                if (context.progress != nullptr)
                    context.progress->finish();
                return untouched_verdict(unreachable);
            }
            store_failed = true;
            // The store's sentences name it; one that does not is said to be the store's.
            if (store_error.find("record store") == std::string::npos)
                store_error = "the record store: " + store_error;
            store_error += "; nothing was written";
        }
        began = !writable.empty() && !store_failed;
        for (size_t n = 0; began && n < writable.size(); ++n) {
            program_slave_plan& p = plan.slaves[writable[n]];
            production_record& r = records[static_cast<size_t>(p.report.position - 1)];
            r.serial = starting[n].serial;
            sii_image image = *p.image;
            if (options.serial_from)
                image.set_dword(SII_WORD_SERIAL, r.serial);
            r.image_sha256 = sha256_hex(image.bytes);
            std::string error;
            if (options.serial_from &&
                !program_plan_replace_image(plan, writable[n], std::move(image), error)) {
                store_failed = true;  // nothing is written: the unit stays started
                store_error = error;
            }
        }
    }
    ops_report report;
    if (store_failed) {
        report = ops_report_error(ops_command::program, OPS_EXIT_FILE, store_error);
    } else {
        report = ops_program_execute(ops, plan);
        if (report.error.empty())
            ops_check_esc_reload_all(ops, plan, report);
    }
    if (context.progress != nullptr)
        context.progress->finish();  // the verdict follows on standard output

    station_verdict verdict;
    verdict.exit = report.exit;
    verdict.reason = reason_of(report);
    if (!began) {
        // Refused before any write, or the store failed before it: the unit keeps what it holds
        // and takes no serial (0, the SII's "no serial", for a blank one).
        for (production_record& r : records)
            r.serial = r.serial_before.value_or(0);
    }
    for (const slave_report& s : report.slaves) {
        production_record& r = records[static_cast<size_t>(s.position - 1)];
        r.outcome = slave_outcome_name(s.outcome);
        r.words_written = s.words_written;
        r.write_ms = s.write_ms;
        r.read_ms = s.read_ms;
        r.backup = s.backup;
    }
    std::string error;
    if (store_failed) {
        fatal = verdict.reason;
    } else if (began) {
        if (!context.store.finish_unit(records, error))
            fatal = "the record store lost the unit's record: " + error;
        else if (!error.empty())
            context.sink.warning("the record store: " + error);
    } else if (!report.slaves.empty()) {
        if (!context.store.record_refused(records, error))
            fatal = "the record store cannot record the refused unit: " + error;
        else if (!error.empty())
            context.sink.warning("the record store: " + error);
    }
    if (!fatal.empty()) {
        verdict.exit = OPS_EXIT_FILE;
        verdict.reason = fatal;
    }
    verdict.pass = verdict.exit == OPS_EXIT_DONE;
    verdict.records = std::move(records);
    verdict.seconds = ops_elapsed_ms(start_ms, context.link.now_ms()) / 1000.0;
    return verdict;
}

// Until the record store answers again, tried after a wait that doubles up to its bound. false
// when SIGINT came first.
bool wait_for_store(station_context& context, const station_options& options) {
    uint32_t wait_ms = std::max<uint32_t>(options.store_retry_ms, 1);
    while (true) {
        // In steps of the poll period, so that SIGINT is seen as soon as while waiting for a unit.
        const uint32_t step_ms = std::max<uint32_t>(options.poll_ms, 1);
        for (uint32_t waited = 0; waited < wait_ms; waited += step_ms) {
            if (cancelled(context))
                return false;
            context.time.sleep_ms(std::min(step_ms, wait_ms - waited));
        }
        if (cancelled(context))
            return false;
        std::string error;
        if (context.store.reachable(error)) {
            context.sink.store_back();
            return true;
        }
        wait_ms = std::min(wait_ms * 2, std::max(options.store_retry_max_ms, wait_ms));
    }
}

}  // namespace

station_result station_run(station_context& context, const station_options& options) {
    station_result result;
    while (true) {
        if (!wait_for_unit(context, options))
            return result;  // SIGINT between units
        std::string fatal;
        station_verdict verdict = program_unit(context, options, fatal);
        // A unit left untouched is not counted: it is taken again once the store is back.
        if (!verdict.untouched)
            (verdict.pass ? result.passed : result.failed) += 1;
        verdict.passed = result.passed;
        verdict.failed = result.failed;
        context.sink.verdict(verdict);
        if (verdict.untouched) {
            if (options.once) {
                result.exit = verdict.exit;
                result.error = verdict.reason;
                return result;
            }
            // The unit (still there, or the next one) is taken again once the store is back.
            if (!wait_for_store(context, options))
                return result;
            continue;
        }
        if (!fatal.empty()) {
            result.exit = OPS_EXIT_FILE;
            result.error = fatal;
            return result;
        }
        if (options.once) {
            result.exit = verdict.exit;
            return result;
        }
        if (verdict.exit == OPS_EXIT_INTERRUPTED) {
            result.exit = OPS_EXIT_INTERRUPTED;
            return result;
        }
        if (!wait_for_removal(context, options))
            return result;
    }
}
