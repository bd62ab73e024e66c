// The window's log control: text replacement, scrolling to the end, and the message pump.
#include "log_edit_control.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

log_edit_control::log_edit_control(QPlainTextEdit* edit) : m_edit(edit) {}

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
