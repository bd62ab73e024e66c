// The job's log control on the Windows window's log box: whole-text replacement, the thread's
// message pump with its quit behaviour, and the progress bar of the write and read stages.
#pragma once

#include <windows.h>

#include <string>

#include "programming_job.h"

class win_log_control final : public log_control {
  public:
    // `progress`, when not null, is the progress bar shown during the write and read stages.
    win_log_control(HWND edit, HWND progress) : m_edit(edit), m_progress(progress) {}

    // Replaces the edit control's text and scrolls to its end, so the latest line is in view.
    void set_text(const std::string& text) override;
    // Dispatches every message pending for the thread. A quit message met here is posted again
    // and ends the pump, so the job runs on and the request still reaches the caller's loop.
    void pump_pending_messages() override;
    bool shows_progress() const override { return m_progress != nullptr; }
    void show_progress(job_stage stage, int32_t done_bytes, int32_t total_bytes) override;

  private:
    HWND m_edit;
    HWND m_progress;
};

// One pump as the log protocol has it, for any thread: PeekMessageA without removing, then
// GetMessageA, TranslateMessage and DispatchMessageA, until nothing is pending.
void pump_thread_messages();
