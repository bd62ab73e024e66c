// The checks of `quorvel doctor`: the platform's facts, the round trip of 100 broadcast reads, and
// every slave's EEPROM interface (who holds it, emulation, read size, address class, error bits)
// and header (blank, corrupt or sound). It only reads: nothing on the slaves or the adapter is
// changed.
#include "doctor.h"

#include <algorithm>
#include <memory>

#include "adapter_take.h"
#include "doctor_platform.h"
#include "ecat_link.h"
#include "sii_checksum.h"
#include "sii_engine.h"
#include "sii_register.h"

namespace {

// Builds a doctor_report of named checks in a fixed order: the platform checks, adapter ownership,
// and then, on an opened ecat_link, the round trip, the slave count and one EEPROM check per slave
// position. A check's verdict is only ever raised through worsen, which also gathers its advice,
// and doctor_run sets exit to 1 when any check is a problem. The adapter lock taken by the
// ownership check is kept until doctor_run returns. A lock held by another program ends the run
// before any link opens. doctor_json and doctor_text render the same report as JSON or as
// tab-separated lines.
constexpr uint16_t REG_PDI_ACCESS = 0x0501;
constexpr uint8_t CONFIGURATION_OFFER_PDI = 0x01;  // 0x0500 bit 0
constexpr uint8_t PDI_ACCESS_TAKEN = 0x01;         // 0x0501 bit 0
constexpr uint16_t STATUS_EMULATION = 0x0020;
constexpr uint16_t STATUS_CHECKSUM_ERROR = 0x0800;
constexpr uint16_t STATUS_NOT_LOADED = 0x1000;
constexpr uint32_t ROUND_TRIP_TIMEOUT_US = 20000;  // a reply later than this counts as lost
constexpr uint32_t HEADER_BYTES = 16;              // words 0-7: the checksummed configuration

doctor_check named_check(const char* name) {
    doctor_check check;
    check.name = name;
    return check;
}

// Keeps the worse verdict by the enum's order, so a check never improves. Non-empty advice is
// appended after a "; " separator. Empty advice only raises the verdict, and a verdict of ok only
// adds advice.
void worsen(doctor_check& check, doctor_verdict verdict, const std::string& advice) {
    check.verdict = std::max(check.verdict, verdict);
    if (advice.empty())
        return;
    if (!check.advice.empty())
        check.advice += "; ";
    check.advice += advice;
}

void platform_checks(const doctor_request& request, doctor_report& report) {
    doctor_check access = named_check("raw_access");
    doctor_check link = named_check("link");
    doctor_check coalescing = named_check("coalescing");
    // A simulated segment makes no platform queries; the three checks keep their verdicts and get
    // fixed details.
    if (request.simulated) {
        access.detail = "not needed: the simulated segment runs in this process";
        link.detail = "simulated segment";
        coalescing.detail = "not reported by the driver (simulated segment)";
    } else {
        const doctor_raw_access raw = doctor_read_raw_access(request.program);
        access.detail = "raw Ethernet frames: " + raw.how;
        // Only a check that ran and found no access is a problem; an unchecked result leaves the
        // verdict as it is.
        if (raw.checked && !raw.granted)
            worsen(access, doctor_verdict::problem, raw.advice);

        const doctor_link_state state = doctor_read_link_state(request.adapter);
        if (!state.known) {
            link.detail = "state not reported";
        } else {
            link.detail = std::string(state.up ? "up" : "down") +
                          (state.speed_mbps > 0
                               ? ", " + std::to_string(state.speed_mbps) + " Mbit/s"
                               : std::string(", speed not reported"));
            if (!state.up) {
                worsen(link, doctor_verdict::problem,
                       state.bring_up.empty()
                           ? std::string("connect the slave's IN port and power it")
                           : "connect the slave's IN port and power it, or bring the interface "
                             "up: " + state.bring_up);
            } else if (state.speed_mbps > 0 && state.speed_mbps < 100) {
                worsen(link, doctor_verdict::warning,
                       "EtherCAT runs at 100 Mbit/s full duplex: use a cable and port that "
                       "reach it, with no hub or switch between");
            }
        }

        const doctor_coalescing c = doctor_read_coalescing(request.adapter);
        if (!c.reported) {
            coalescing.detail = "not reported by the driver";
            // Passing ok records the driver's advice without raising the verdict.
            worsen(coalescing, doctor_verdict::ok, c.unreported_advice);
        } else {
            coalescing.detail = "rx-usecs " + std::to_string(c.rx_usecs) + ", rx-frames " +
                                std::to_string(c.rx_frames) + ", adaptive-rx " +
                                (c.adaptive_rx ? "on" : "off");
            // Any hold-back warns: a delay above zero, adaptive mode, or waiting for more than one
            // frame. Settings of rx-usecs 0, rx-frames 1 and adaptive off pass.
            if (c.rx_usecs > 0 || c.adaptive_rx || c.rx_frames > 1) {
                worsen(coalescing, doctor_verdict::warning,
                       "the adapter holds back receive interrupts, which every EEPROM poll "
                       "waits for; turn it off: " + c.off_command);
            }
        }
    }
    // The three checks are pushed in this fixed order whatever their outcome.
    report.checks.push_back(access);
    report.checks.push_back(link);
    report.checks.push_back(coalescing);
}

// 100 broadcast reads, each timed from its send to its reply. The most slaves any reply counted
// comes back in `slaves`.
doctor_check round_trip_check(ecat_link& link, int& slaves) {
    doctor_check check = named_check("round_trip");
    std::vector<int64_t> times;
    slaves = 0;
    ecat_exchange& exchange = link.exchange();
    for (int i = 0; i < DOCTOR_ROUND_TRIPS; ++i) {
        const uint8_t zeros[2] = {};
        // A negative id, from a frame that could not be queued, is counted as lost just like an
        // unanswered frame.
        const int id = exchange.add(ECAT_CMD_BRD, 0, 0x0000, sizeof zeros, zeros);
        exchange.transact(ROUND_TRIP_TIMEOUT_US);
        // The reply time is read once transact returns and measured against the frame's own send
        // stamp.
        const int64_t after = link.time().now_us();
        if (id < 0 || !exchange.replied(id))
            continue;
        times.push_back(after - exchange.sent_us(id));
        // The slave count is the highest working counter of any reply, so one short reply does not
        // lower it.
        slaves = std::max<int>(slaves, exchange.wkc(id));
    }
    // Lost counts both frames that could not be queued and frames with no reply.
    const int lost = DOCTOR_ROUND_TRIPS - static_cast<int>(times.size());
    if (times.empty()) {
        check.detail = "no frame came back of " + std::to_string(DOCTOR_ROUND_TRIPS);
        worsen(check, doctor_verdict::problem,
               "connect the first slave's IN port to this adapter and power the slaves");
        return check;
    }
    std::sort(times.begin(), times.end());
    // The median is the element at size / 2 of the sorted times: with 100 replies that is the
    // 51st, and with 99 the 50th.
    check.round_trip = doctor_round_trip{times.front(), times[times.size() / 2], times.back()};
    check.detail = "median " + std::to_string(check.round_trip->median_us) + " µs (min " +
                   std::to_string(check.round_trip->min_us) + ", max " +
                   std::to_string(check.round_trip->max_us) + ") over " +
                   std::to_string(times.size()) + " broadcast reads";
    if (lost > 0) {
        check.detail += ", " + std::to_string(lost) + " lost";
        worsen(check, doctor_verdict::warning,
               "frames were lost: check the cable and that nothing else sends on this adapter");
    }
    const int64_t median = check.round_trip->median_us;
    // The problem threshold is tested first, so a median above both limits is a problem, not a
    // warning.
    if (median > DOCTOR_ROUND_TRIP_PROBLEM_US) {
        worsen(check, doctor_verdict::problem,
               "replies come after the transfers' 2 ms time-out: turn off interrupt coalescing "
               "and power saving of the adapter, or use another adapter");
    } else if (median > DOCTOR_ROUND_TRIP_OK_US) {
        worsen(check, doctor_verdict::warning,
               "every EEPROM poll waits a round trip this long (an EEPROM read command takes "
               "440-680 µs): turn off interrupt coalescing, or use an adapter that answers "
               "within 100 µs");
    }
    return check;
}

doctor_check eeprom_check(ecat_link& link, int position) {
    doctor_check check = named_check("eeprom");
    check.position = position;
    uint8_t regs[4] = {};
    // One read covers 0x0500-0x0503: configuration, PDI access and the two status bytes.
    if (!link.read_registers(position, SII_REG_CONFIGURATION, regs, sizeof regs)) {
        check.detail = "the slave did not answer a read of 0x0500-0x0503";
        worsen(check, doctor_verdict::problem, "check the slave's power and its connections");
        return check;
    }
    const uint8_t configuration = regs[0];
    // PDI access is the second byte of the block.
    const uint8_t pdi_access = regs[REG_PDI_ACCESS - SII_REG_CONFIGURATION];
    // The status word is bytes 2 and 3 of the block.
    const uint16_t status = ecat_get_u16(regs, sizeof regs, 2);
    const bool offered = configuration & CONFIGURATION_OFFER_PDI;
    // PDI access counts only while the interface is offered to the PDI; an access bit set without
    // the offer reads as held by EtherCAT.
    const bool pdi_holds = offered && (pdi_access & PDI_ACCESS_TAKEN);
    std::string& d = check.detail;
    d = pdi_holds ? "held by the PDI (the slave's own processor)"
        : offered ? "offered to the PDI, not taken: EtherCAT can use it"
                  : "held by EtherCAT";
    d += (status & STATUS_EMULATION) ? "; emulated by the slave's processor" : "; a real EEPROM";
    d += (status & SII_STATUS_READ_SIZE_8) ? "; reads 8 bytes" : "; reads 4 bytes";
    d += (status & SII_STATUS_TWO_ADDRESS_BYTES) ? "; over 16 Kbit (two address bytes)"
                                                 : "; up to 16 Kbit (one address byte)";
    std::string errors;
    for (const auto& [bit, name] : {std::pair{STATUS_CHECKSUM_ERROR, "checksum error"},
                                    std::pair{STATUS_NOT_LOADED, "not loaded"},
                                    std::pair{SII_STATUS_NACK, "missing acknowledge"},
                                    std::pair{SII_STATUS_ENABLE_ERROR, "write without enable"},
                                    std::pair{SII_STATUS_BUSY, "busy"}}) {
        if (status & bit)
            errors += std::string(errors.empty() ? "" : ", ") + name;
    }
    d += "; error bits: " + (errors.empty() ? std::string("none") : errors);
    // A firmware-held interface is not read, because the engine's hand-over would take it by
    // force.
    if (pdi_holds) {
        worsen(check, doctor_verdict::warning,
               "the slave's firmware holds its EEPROM: quorvel's transfers take it by force "
               "(EEPROM Configuration bit 1), so stop the slave's application first");
        d += "; header not read (doctor changes nothing)";
        return check;
    }
    // Left-over NACK or enable-error bits only warn, and the header read below still goes ahead.
    if (status & (SII_STATUS_NACK | SII_STATUS_ENABLE_ERROR)) {
        worsen(check, doctor_verdict::warning,
               "an earlier command left error bits; the next command clears them");
    }
    // An interface offered to the PDI is not read either, since the engine's hand-over ends with
    // it not offered and would change the configuration.
    if (offered) {
        d += "; header not read (doctor changes nothing)";
        return check;
    }
    // Held by EtherCAT and not offered: the engine's hand-over (force, then not offered) leaves
    // EEPROM Configuration as it was.
    sii_engine_options options;
    // Only the silence bound is set, to 100 ms; the other bounds keep their defaults.
    options.bounds.silence_timeout_us = 100000;
    std::vector<sii_transfer> reads{sii_read_transfer(position, 0, HEADER_BYTES)};
    sii_engine_run(link, reads, options);
    if (reads[0].outcome != sii_transfer_outcome::done) {
        d += std::string("; header not read: ") + sii_transfer_outcome_text(reads[0].outcome);
        worsen(check, doctor_verdict::problem,
               "the EEPROM interface does not complete reads: power-cycle the slave");
        return check;
    }
    const sii_image image{reads[0].data};
    // An all-0xFF header is tested before the checksum, so a blank EEPROM warns instead of being
    // reported as corrupt.
    if (std::all_of(image.bytes.begin(), image.bytes.end(), [](uint8_t b) { return b == 0xFF; })) {
        d += "; header blank";
        worsen(check, doctor_verdict::warning,
               "the EEPROM is blank: write the device's image (quorvel program --adapter A "
               "--slave " + std::to_string(position) + " IMAGE)");
        return check;
    }
    const std::optional<sii_checksum_verdict> checksum = sii_header_checksum(image);
    // A checksum that cannot be worked out at all is treated the same as one that fails.
    if (!checksum || !checksum->ok) {
        d += "; header corrupt (checksum)";
        worsen(check, doctor_verdict::problem,
               "the slave cannot load its configuration: write a sound image (quorvel program "
               "--adapter A --slave " + std::to_string(position) + " --force IMAGE)");
        return check;
    }
    d += "; header sound";
    return check;
}

// Takes the adapter for the doctor and says who holds it: free (now the doctor's until it ends),
// another program's, served in this process, or without a lock where none could be made.
adapter_lock_result adapter_owner_check(const doctor_request& request, doctor_report& report) {
    doctor_check check = named_check("adapter_owner");
    const char* program = "quorvel doctor";
    // With no lock places given, adapter_take uses its own default places.
    adapter_lock_result taken =
        request.lock_places.empty()
            ? adapter_take(request.adapter, program)
            : adapter_take(request.adapter, program, request.lock_places);
    switch (taken.state) {
        case adapter_lock_state::held:
            // Held with no lock object means the simulated segment, which needs no lock.
            check.detail = taken.lock ? "free: no other quorvel program uses the adapter"
                                      : "not needed: the simulated segment runs in this process";
            break;
        case adapter_lock_state::in_use:
            check.detail = "in use by " + adapter_owner_text(taken.owner);
            worsen(check, doctor_verdict::problem,
                   "wait for it to end, or stop it; doctor sends nothing on the adapter while "
                   "another program uses it");
            break;
        case adapter_lock_state::unavailable:
            check.detail = "no lock keeps other quorvel programs off the adapter: " + taken.reason;
            worsen(check, doctor_verdict::warning,
                   "run one quorvel program at a time on this adapter: two at once interleave "
                   "their EEPROM commands on the same slaves");
            break;
    }
    report.checks.push_back(check);
    // Returned so the caller can keep the lock for the rest of the run.
    return taken;
}

}  // namespace

const char* doctor_verdict_name(doctor_verdict verdict) {
    switch (verdict) {
        case doctor_verdict::ok:
            return "ok";
        case doctor_verdict::warning:
            return "warning";
        case doctor_verdict::problem:
            return "problem";
    }
    return "?";
}

doctor_report doctor_run(const doctor_request& request) {
    doctor_report report;
    platform_checks(request, report);
    // Held until the checks below have closed the link.
    const adapter_lock_result taken = adapter_owner_check(request, report);
    // With another owner the report holds only the platform and owner checks, and no frame is
    // sent.
    if (taken.state == adapter_lock_state::in_use) {
        report.exit = 1;
        return report;
    }
    ecat_real_time real_time;
    // The local real clock is used unless the request supplies one; it lives in this function,
    // longer than the link.
    ecat_time_source& time = request.time != nullptr ? *request.time : real_time;
    std::string error;
    // The link is declared after taken, so it is destroyed first: the link closes before the lock
    // is released.
    std::unique_ptr<ecat_link> link = ecat_link::open(request.adapter, time, error);
    if (!link) {
        doctor_check adapter = named_check("adapter");
        adapter.verdict = doctor_verdict::problem;
        // A failed open becomes a problem named adapter, and no round-trip or EEPROM check runs.
        adapter.detail = "cannot open " + request.adapter + ": " + error;
        adapter.advice = "name an adapter that quorvel adapters lists, with raw-frame access";
        report.checks.push_back(adapter);
    } else {
        int slaves = 0;
        report.checks.push_back(round_trip_check(*link, slaves));
        doctor_check found = named_check("slaves");
        found.detail = std::to_string(slaves) + (slaves == 1 ? " slave" : " slaves");
        if (slaves == 0) {
            worsen(found, doctor_verdict::problem,
                   "no slave answers: connect the first slave's IN port and power the slaves");
        }
        report.checks.push_back(found);
        // Positions are 1-based, up to the highest working counter seen in the round trips.
        for (int p = 1; p <= slaves; ++p)
            report.checks.push_back(eeprom_check(*link, p));
    }
    // Only problems set the exit code; warnings leave it as it is.
    for (const doctor_check& c : report.checks) {
        if (c.verdict == doctor_verdict::problem)
            report.exit = 1;
    }
    return report;
}

nlohmann::json doctor_json(const doctor_report& report) {
    nlohmann::json checks = nlohmann::json::array();
    for (const doctor_check& c : report.checks) {
        nlohmann::json check{{"name", c.name},
                             {"verdict", doctor_verdict_name(c.verdict)},
                             {"advice", c.advice},
                             {"detail", c.detail}};
        // Position is emitted only for EEPROM checks, the only ones that set it.
        if (c.name == "eeprom")
            check["position"] = c.position;
        // The round_trip_us object appears only when a round trip was measured.
        if (c.round_trip) {
            check["round_trip_us"] = {{"min", c.round_trip->min_us},
                                      {"median", c.round_trip->median_us},
                                      {"max", c.round_trip->max_us}};
        }
        checks.push_back(std::move(check));
    }
    return {{"exit", report.exit}, {"checks", checks}};
}

std::string doctor_text(const doctor_report& report) {
    std::string text;
    for (const doctor_check& c : report.checks) {
        std::string name = c.name;
        if (c.name == "eeprom")
            name += " (slave " + std::to_string(c.position) + ")";
        // Each check is one line of verdict, a tab, then name and detail, with any advice on an
        // indented line below it.
        text += std::string(doctor_verdict_name(c.verdict)) + "\t" + name + ": " + c.detail + "\n";
        if (!c.advice.empty())
            text += "\t  " + c.advice + "\n";
    }
    return text;
}
