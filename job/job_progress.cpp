// Stage progress between words: set on the log control, and pumped at most every 50 ms.
#include "job_progress.h"

#include <algorithm>

job_stage_progress::job_stage_progress(log_control& log, job_stage stage, int32_t stage_total)
    : log_(log), stage_(stage), stage_total_(std::max(stage_total, 0)) {
    log_.show_progress(stage_, 0, stage_total_);
    ecat_deadline_set(next_pump_, JOB_PROGRESS_INTERVAL_US);
}

void job_stage_progress::next_range(int32_t offset, int32_t stage_total) {
    offset_ = offset;
    stage_total_ = std::max(stage_total, offset);
}

void job_stage_progress::finish() {
    log_.show_progress(stage_, stage_total_, stage_total_);
}

void job_stage_progress::range_progress(int32_t done_bytes, int32_t /*total_bytes*/) {
    if (!ecat_deadline_passed(next_pump_))
        return;
    log_.show_progress(stage_, std::min(offset_ + done_bytes, stage_total_), stage_total_);
    pump_pending_messages(log_);
    // Counted from the pump's end: a slow repaint does not eat into the words' time.
    ecat_deadline_set(next_pump_, JOB_PROGRESS_INTERVAL_US);
}
