// The window's log control: text replacement, scrolling to the end, and the message pump.
#include "log_edit_control.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>

log_edit_control::log_edit_control(QPlainTextEdit* edit, QProgressBar* progress)
    : m_edit(edit), m_progress(progress) {}

QString progress_format(job_stage stage) {
    return stage == job_stage::writing ? QStringLiteral("Writing: %v of %m bytes")
                                       : QStringLiteral("Reading: %v of %m bytes");
}

void log_edit_control::show_progress(job_stage stage, int32_t done_bytes, int32_t total_bytes) {
    if (m_progress == nullptr) {
        return;
    }
    m_progress->setFormat(progress_format(stage));
    // An empty stage shows as complete rather than as an endless "busy" bar.
    m_progress->setRange(0, total_bytes > 0 ? total_bytes : 1);
    m_progress->setValue(total_bytes > 0 ? done_bytes : 1);
    // The bar appears with the job's first stage; the window hides it when the job ends.
    m_progress->show();
}

QString log_text_for_display(const std::string& text) {
    QString shown = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

void log_edit_control::set_text(const std::string& text) {
    m_edit->setPlainText(log_text_for_display(text));
    m_edit->moveCursor(QTextCursor::End);
    m_edit->ensureCursorVisible();
    m_edit->verticalScrollBar()->setValue(m_edit->verticalScrollBar()->maximum());
    // Long lines do not wrap; the start of each line is the part worth seeing.
    m_edit->horizontalScrollBar()->setValue(m_edit->horizontalScrollBar()->minimum());
}

void log_edit_control::pump_pending_messages() {
    QCoreApplication* application = QCoreApplication::instance();
    m_quitSeen = false;
    application->installEventFilter(this);
    QCoreApplication::processEvents();
    application->removeEventFilter(this);
    if (m_quitSeen) {
        // Posted anew: the next pump holds it back again, and once the job has returned the
        // window's own loop acts on it.
        QCoreApplication::postEvent(application, new QEvent(QEvent::Quit));
        m_quitSeen = false;
    }
}

bool log_edit_control::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        m_quitSeen = true;
        return true;
    }
    return QObject::eventFilter(watched, event);
}
