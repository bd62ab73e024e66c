// The progress of the job's write and read stages, reported to the log control between words.
#pragma once

#include <cstdint>

#include "ecat_clock.h"
#include "programming_job.h"
#include "sii_range.h"

// The longest stretch between two pumps while a stage moves words: a 32 KiB write on a slow
// EEPROM takes about a minute, and a window that answers nothing for that long looks dead.
inline constexpr uint32_t JOB_PROGRESS_INTERVAL_US = 50000;

// Watches the range transfers of one stage. At the stage's start and end it only sets the
// control's progress (the stage's pumped log update shows it); between words, once
// JOB_PROGRESS_INTERVAL_US have passed since the stage began or since the last pump, it sets the
// progress and pumps once.
class job_stage_progress final : public sii_range_progress {
  public:
    job_stage_progress(log_control& log, job_stage stage, int32_t stage_total);
    // The next range starts `offset` bytes into the stage, whose total is now `stage_total`.
    void next_range(int32_t offset, int32_t stage_total);
    // The stage has ended: all of it done.
    void finish();
    void range_progress(int32_t done_bytes, int32_t total_bytes) override;

  private:
    log_control& log_;
    job_stage stage_;
    int32_t offset_ = 0;
    int32_t stage_total_ = 0;
    ecat_stamp next_pump_;
};
