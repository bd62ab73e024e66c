// Outcome names, their exit statuses and the combined status of a report.
#include "report.h"

#include "exit_status.h"

const char* slave_outcome_name(slave_outcome outcome) {
    switch (outcome) {
        case slave_outcome::verified:
            return "verified";
        case slave_outcome::verify_failed:
            return "verify_failed";
        case slave_outcome::equal:
            return "equal";
        case slave_outcome::differ:
            return "differ";
        case slave_outcome::read:
            return "read";
        case slave_outcome::refused_checksum:
            return "refused_checksum";
        case slave_outcome::refused_size:
            return "refused_size";
        case slave_outcome::refused_identity:
            return "refused_identity";
        case slave_outcome::refused_unsound:
            return "refused_unsound";
        case slave_outcome::refused_no_esi:
            return "refused_no_esi";
        case slave_outcome::device_fault:
            return "device_fault";
        case slave_outcome::rejected_by_esc:
            return "rejected_by_esc";
        case slave_outcome::interrupted:
            return "interrupted";
    }
    // The fallback for a value outside the enum names it device_fault, the same as the status
    // slave_outcome_exit gives such a value.
    return "device_fault";
}

// Reading, reading equal and verifying are success. A mismatch, each refusal, a fault, an ESC
// rejection and an interruption each map to their own status.
int slave_outcome_exit(slave_outcome outcome) {
    switch (outcome) {
        case slave_outcome::verified:
        case slave_outcome::equal:
        case slave_outcome::read:
            return OPS_EXIT_DONE;
        case slave_outcome::verify_failed:
        case slave_outcome::differ:
            return OPS_EXIT_DIFFERS;
        case slave_outcome::refused_checksum:
        case slave_outcome::refused_size:
        case slave_outcome::refused_unsound:
        case slave_outcome::refused_no_esi:
            return OPS_EXIT_UNSOUND;
        case slave_outcome::refused_identity:
            return OPS_EXIT_IDENTITY;
        case slave_outcome::device_fault:
            return OPS_EXIT_DEVICE_FAULT;
        case slave_outcome::rejected_by_esc:
            return OPS_EXIT_REJECTED_BY_ESC;
        case slave_outcome::interrupted:
            return OPS_EXIT_INTERRUPTED;
    }
    return OPS_EXIT_DEVICE_FAULT;
}

int ops_report::combined_exit() const {
    // Folds each slave's status into one through ops_exit_combine, starting from done, so a report
    // with no slaves combines to done.
    int status = OPS_EXIT_DONE;
    for (const slave_report& s : slaves)
        status = ops_exit_combine(status, slave_outcome_exit(s.outcome));
    return status;
}

// This is the first slave whose own status equals the combined one. It is nullptr when no slave
// does, as with an empty report.
const slave_report* ops_report::decisive_slave() const {
    const int status = combined_exit();
    for (const slave_report& s : slaves) {
        if (slave_outcome_exit(s.outcome) == status)
            return &s;
    }
    return nullptr;
}

// A report with no slaves, its exit and error set directly. ops_program_execute returns one when a
// backup cannot be written.
ops_report ops_report_error(ops_command command, int exit, std::string error) {
    ops_report report;
    report.command = command;
    report.exit = exit;
    report.error = std::move(error);
    return report;
}

void ops_report_finish(ops_report& report) {
    // Overwrites any earlier exit with the slaves' combined status, so it is called once every
    // slave's outcome is set.
    report.exit = report.combined_exit();
}
