// The programming job: open the port, count slaves, write and verify slave 1, report in the log.
#pragma once

#include <cstdint>
#include <string>

struct ecat_stamp;

// The two long stages of a job, whose progress a log control may show.
enum class job_stage { writing, reading };

// The log-control seam: the window's log box, or the command line's standard output.
class log_control {
  public:
    virtual ~log_control() = default;
    // Replaces the control's whole text.
    virtual void set_text(const std::string& text) = 0;
    // Dispatches the messages pending for the calling thread. A quit request found here is not
    // acted on: it stays pending for the caller's own loop.
    virtual void pump_pending_messages() = 0;

    // True for a control that shows the progress of the write and read stages. Only then does
    // the job watch its range transfers, and only then does it pump between their words.
    virtual bool shows_progress() const { return false; }
    // `done_bytes` of the stage's `total_bytes`; shown at the next pump.
    virtual void show_progress(job_stage /*stage*/, int32_t /*done_bytes*/,
                               int32_t /*total_bytes*/) {}
};

// How a job ended, for front ends that act on it (the command line's exit status). The log text
// stays the user's report; this only names which of its endings was reached.
enum class job_outcome {
    refused,             // another job was running; nothing was touched
    adapter_not_opened,  // "No socket connection.\r\nExcecute as Administrator."
    no_slaves,           // "No slaves found!\r\n"
    file_not_read,       // "Error reading file, abort.\r\n"
    verified,            // "OK.\r\nOperation terminated successfully.\r\n"
    verify_failed,       // "ATTENTION: error during verifying.\r\n"
};

// The slave the job programs: the first in ring order.
inline constexpr int JOB_SLAVE = 1;
// Pump calls after each pumped log update.
inline constexpr int SHOW_LOG_PUMP_COUNT = 10;
// Timeout of the broadcast read that counts the slaves.
inline constexpr int SLAVE_COUNT_TIMEOUT_US = 20000;

// Who runs a job, and what the job found about the adapter beyond its log.
struct job_adapter_use {
    // In: what runs the job, recorded as the adapter's owner while the job holds it.
    std::string program = "quorvel";
    // Out: another program held the adapter, so the job did not open it (its log says what it
    // says of an adapter it cannot open): the sentence naming that program, for the front end
    // to show beside the log.
    std::string in_use;
    // Out: the job ran without the adapter lock (none could be made): why.
    std::string lock_note;
};

// Runs one job. Returns false, touching nothing, when a job is already running (a nested call
// from a pumped update); true once the job has run to its end. The job takes its adapter for
// this program before the first frame and gives it back when it closes it.
bool run_programming_job(const char* adapter_name, const char* file_path, log_control& log);
// The same, also saying how the job ended (job_outcome::refused when it returned false).
bool run_programming_job(const char* adapter_name, const char* file_path, log_control& log,
                         job_outcome& outcome);
// The same, also saying who runs it and hearing whether another program held the adapter.
bool run_programming_job(const char* adapter_name, const char* file_path, log_control& log,
                         job_outcome& outcome, job_adapter_use& adapter_use);
bool programming_job_running();
// What closing the last job's adapter lost (a simulated segment that could not save its
// EEPROMs, save= or saveall=); empty when nothing was lost.
const std::string& programming_job_close_error();

// Replaces the log control's text, then pumps pending messages ten times.
void show_log(log_control& log, const std::string& log_text);
void pump_pending_messages(log_control& log);

// The body of the job once slaves were found: load, identity, write, read back, verify. Returns
// file_not_read, verified or verify_failed, matching the one result line it appended.
job_outcome write_and_verify(int slave, const char* file_path, std::string& log_text,
                             log_control& log);

// A stage duration as the log prints it: the elapsed microseconds / 1000.0 with "%.3lf".
std::string format_stage_duration_ms(const ecat_stamp& elapsed);
