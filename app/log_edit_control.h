// The job's log control on the window's multi-line log box: whole-text replacement and the
// message pump with its quit behaviour.
#pragma once

#include <QObject>
#include <string>

#include "programming_job.h"

class QPlainTextEdit;

class log_edit_control : public QObject, public log_control {
    Q_OBJECT
  public:
    explicit log_edit_control(QPlainTextEdit* edit);

    // Shows `text` with "\r\n" as ordinary line breaks, then scrolls to its end so that the
    // latest line (the verdict, at the end of a job) is in view.
    void set_text(const std::string& text) override;
    // Dispatches the pending events. A quit request met here is held back and posted again after
    // the pump, so the job runs to its end and the request still reaches the caller's loop.
    void pump_pending_messages() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPlainTextEdit* m_edit;
    bool m_quitSeen = false;
};

// The log text as the box shows it: every "\r\n" becomes "\n".
QString log_text_for_display(const std::string& text);
