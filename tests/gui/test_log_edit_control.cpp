// The window's log control: whole-text replacement with plain line breaks, scrolling to the end,
// and the pump that dispatches pending events but keeps a quit request pending.
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "gui_test_support.h"
#include "log_edit_control.h"

namespace {

std::string many_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text + "End, close socket.";
}

}  // namespace

class test_log_edit_control : public QObject {
    Q_OBJECT
  private slots:
    void replaces_the_whole_text_with_plain_line_breaks() {
        QPlainTextEdit edit;
        log_edit_control log(&edit);
        const struct {
            std::string text;
            QString shown;
        } cases[] = {
            {"ec_init succeeded.\r\n", "ec_init succeeded.\n"},
            {"ec_init succeeded.\r\nNo slaves found!\r\nEnd, close socket.",
             "ec_init succeeded.\nNo slaves found!\nEnd, close socket."},
            {"No socket connection.\r\nExcecute as Administrator.",
             "No socket connection.\nExcecute as Administrator."},
            {"Writing...\r\n\r\n", "Writing...\n\n"},
            {"", ""},
        };
        for (const auto& c : cases) {
            edit.setPlainText("earlier text that must go");
            log.set_text(c.text);
            QCOMPARE(edit.toPlainText(), c.shown);
        }
    }

    void scrolls_to_the_last_line() {
        QPlainTextEdit edit;
        edit.resize(200, 80);
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        log_edit_control log(&edit);
        log.set_text(many_lines(100));
        QScrollBar* bar = edit.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);  // the text is taller than the box
        QCOMPARE(bar->value(), bar->maximum());
        const auto end_in_view = [&edit] {
            QTextCursor end(edit.document());
            end.movePosition(QTextCursor::End);
            return edit.viewport()->rect().contains(edit.cursorRect(end).center());
        };
        QVERIFY(end_in_view());
        // After a short text, the longer one that follows again ends in view.
        log.set_text(many_lines(2));
        QVERIFY(end_in_view());
        log.set_text(many_lines(300));
        QVERIFY(end_in_view());
    }

    void pump_dispatches_pending_events() {
        QPlainTextEdit edit;
        log_edit_control log(&edit);
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        log.pump_pending_messages();
        QVERIFY(fired);
    }

    void quit_during_a_pump_stays_pending() {
        QPlainTextEdit edit;
        log_edit_control log(&edit);
        quit_counter counter;
        qApp->installEventFilter(&counter);
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
        // Every pump holds the request back, however often the job pumps.
        for (int i = 0; i < 10; ++i) {
            log.pump_pending_messages();
        }
        QCOMPARE(counter.quits, 0);
        // Back in the caller's own loop, the request arrives, once.
        QCoreApplication::processEvents();
        QCOMPARE(counter.quits, 1);
        QCoreApplication::processEvents();
        QCOMPARE(counter.quits, 1);
        qApp->removeEventFilter(&counter);
    }

    void pump_without_a_quit_posts_none() {
        QPlainTextEdit edit;
        log_edit_control log(&edit);
        quit_counter counter;
        qApp->installEventFilter(&counter);
        log.pump_pending_messages();
        QCoreApplication::processEvents();
        QCOMPARE(counter.quits, 0);
        qApp->removeEventFilter(&counter);
    }
};

QTEST_MAIN(test_log_edit_control)
#include "test_log_edit_control.moc"
