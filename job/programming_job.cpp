// The programming job and its log protocol: open, count the slaves, write and verify, close.
#include "programming_job.h"

#include <cassert>
#include <cstdint>
#include <cstdio>

#include "adapter_take.h"
#include "ecat_context.h"
#include "ecat_port.h"
#include "ecat_transaction.h"

namespace {

// Set while a job runs. The pumps inside a job dispatch the window's messages, a click on
// "Write EEprom" among them, so a second job could otherwise start on the same port and images.
bool job_running = false;

class job_running_guard {
  public:
    job_running_guard() { job_running = true; }
    ~job_running_guard() { job_running = false; }
    job_running_guard(const job_running_guard&) = delete;
    job_running_guard& operator=(const job_running_guard&) = delete;
};

constexpr const char* TEXT_NO_SOCKET = "No socket connection.\r\nExcecute as Administrator.";
constexpr const char* TEXT_INIT_SUCCEEDED = "ec_init succeeded.\r\n";
constexpr const char* TEXT_NO_SLAVES = "No slaves found!\r\n";
constexpr const char* TEXT_END = "End, close socket.";

// Broadcast read of ESC register 0x0000 (Type): every slave it passes adds one to the WKC.
constexpr uint16_t SLAVE_COUNT_ADP = 0;
constexpr uint16_t SLAVE_COUNT_ADO = 0x0000;
constexpr uint16_t SLAVE_COUNT_LENGTH = 4;

job_outcome run_job(const char* adapter_name, const char* file_path, log_control& log,
                    job_adapter_use& adapter_use) {
    assert(adapter_name != nullptr && file_path != nullptr);
    // Held until the job returns, after the port is closed. Another program's adapter is not
    // opened: the log says what it says of any adapter the job cannot open.
    adapter_lock_result taken = adapter_take(adapter_name, adapter_use.program);
    if (taken.state == adapter_lock_state::in_use) {
        adapter_use.in_use = adapter_in_use_sentence(adapter_name, taken.owner);
        log.set_text(TEXT_NO_SOCKET);
        return job_outcome::adapter_not_opened;
    }
    if (taken.state == adapter_lock_state::unavailable)
        adapter_use.lock_note = taken.reason;
    if (ecat_port_open(ecat_link_context.link_port, adapter_name) == 0) {
        log.set_text(TEXT_NO_SOCKET);
        return job_outcome::adapter_not_opened;
    }

    std::string log_text = TEXT_INIT_SUCCEEDED;
    show_log(log, log_text);

    uint8_t count_buffer[SLAVE_COUNT_LENGTH] = {};
    const int slave_count =
        ecat_broadcast_read(ecat_link_context.link_port, SLAVE_COUNT_ADP, SLAVE_COUNT_ADO,
                            SLAVE_COUNT_LENGTH, count_buffer, SLAVE_COUNT_TIMEOUT_US);

    job_outcome outcome = job_outcome::no_slaves;
    if (slave_count <= 0) {
        log_text += TEXT_NO_SLAVES;
    } else {
        // Only a positive count replaces the one the range transfers check slave numbers against.
        ecat_link_context.slaves_found = slave_count;
        char scratch[64];
        std::snprintf(scratch, sizeof scratch, "%d slaves found.\r\n", slave_count);
        log_text += scratch;
        show_log(log, log_text);
        outcome = write_and_verify(JOB_SLAVE, file_path, log_text, log);
    }

    log_text += TEXT_END;
    log.set_text(log_text);
    ecat_port_close(ecat_link_context.link_port);
    return outcome;
}

}  // namespace

const std::string& programming_job_close_error() {
    return ecat_link_context.link_port.close_error;
}

bool run_programming_job(const char* adapter_name, const char* file_path, log_control& log,
                         job_outcome& outcome, job_adapter_use& adapter_use) {
    if (job_running) {
        outcome = job_outcome::refused;
        return false;
    }
    job_running_guard guard;
    outcome = run_job(adapter_name, file_path, log, adapter_use);
    return true;
}

bool run_programming_job(const char* adapter_name, const char* file_path, log_control& log,
                         job_outcome& outcome) {
    job_adapter_use adapter_use;
    return run_programming_job(adapter_name, file_path, log, outcome, adapter_use);
}

bool run_programming_job(const char* adapter_name, const char* file_path, log_control& log) {
    job_outcome outcome;
    return run_programming_job(adapter_name, file_path, log, outcome);
}

bool programming_job_running() {
    return job_running;
}

void show_log(log_control& log, const std::string& log_text) {
    log.set_text(log_text);
    for (int i = 0; i < SHOW_LOG_PUMP_COUNT; ++i)
        pump_pending_messages(log);
}

void pump_pending_messages(log_control& log) {
    log.pump_pending_messages();
}
