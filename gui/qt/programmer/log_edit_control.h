// The job's log control on the window's multi-line log box: whole-text replacement and the
// message pump with its quit behaviour.
#pragma once

#include <QObject>
#include <string>

#include "programming_job.h"

class QPlainTextEdit;
class QProgressBar;

class log_edit_control : public QObject, public log_control {
    Q_OBJECT
  public:
    // `progress`, when given, shows how far the write and read stages have come.
    explicit log_edit_control(QPlainTextEdit* edit, QProgressBar* progress = nullptr);

    // Shows `text` with "\r\n" as ordinary line breaks, then scrolls to its end so that the
    // latest line (the verdict, at the end of a job) is in view.
    void set_text(const std::string& text) override;
    // Dispatches the pending events. A quit request met here is held back and posted again after
    // the pump, so the job runs to its end and the request still reaches the caller's loop.
    void pump_pending_messages() override;
    bool shows_progress() const override { return m_progress != nullptr; }
    void show_progress(job_stage stage, int32_t done_bytes, int32_t total_bytes) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPlainTextEdit* m_edit;
    QProgressBar* m_progress;
    bool m_quitSeen = false;
};

// The log text as the box shows it: every "\r\n" becomes "\n".
QString log_text_for_display(const std::string& text);
// The progress bar's text for a stage: "Writing: %v of %m bytes" or "Reading: ...".
QString progress_format(job_stage stage);
