// The main window: layout, keyboard, the file picker, and when "Write EEprom" starts a job.
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app_icon.h"
#include "dialog_units.h"
#include "dlg_card.h"
#include "gui_test_support.h"

namespace {

// This text is put in the log box before a command. A test that still finds it afterwards knows
// that no job wrote to the log.
constexpr const char* EARLIER_LOG = "log of an earlier job";

// Tests that send keys or check focus need a window that is shown and exposed, so they call this
// first.
void show_and_wait(QWidget& window) {
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

}  // namespace

// Each slot builds its own recording_main_window and, where needed, its own scripted adapter
// scope, so no window or adapter list carries from one test to the next.
class test_main_window : public QObject {
    Q_OBJECT
  private slots:
    // QTest calls this after every slot, so when_modal hooks that a test registered but never used
    // do not act on a dialog in a later test.
    void cleanup() { cancel_modal_polls(); }

    void layout_and_texts() {
        recording_main_window window;
        QCOMPARE(window.windowTitle(), QString("Quorvel Programmer"));
        QCOMPARE(window.m_buttonExit->text(), QString("Exit"));
        QCOMPARE(window.m_buttonWrite->text(), QString("Write EEprom"));
        QCOMPARE(window.m_buttonBrowse->text(), QString("..."));
        QCOMPARE(window.m_labelFile->text(), QString("Bin File:"));
        QVERIFY(window.m_editFile->text().isEmpty());
        QVERIFY(window.m_editLog->toPlainText().isEmpty());
        // Write EEprom is the default button. That is why Enter in the path field or the log box
        // opens the selection dialog in enter_key_by_focus.
        QVERIFY(window.m_buttonWrite->isDefault());
        QVERIFY(!window.m_buttonExit->isDefault());
        // Both text controls are read-only, which typing_into_the_path_field_changes_nothing
        // relies on.
        QVERIFY(window.m_editFile->isReadOnly());
        QVERIFY(window.m_editLog->isReadOnly());
        QCOMPARE(window.m_editLog->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(window.m_editLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // No system menu: no close, minimise, maximise or help box.
        QVERIFY(
            !(window.windowFlags() &
              (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
               Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));

        // The base units come from the window's own font, so the expected pixel sizes follow the
        // platform font. At base 6 × 13, the 227 × 303 units below give 341 × 492 pixels.
        const dialog_base_units base = dialog_base_units_from_font(window.font());
        QVERIFY(base.x > 0 && base.y > 0);
        QCOMPARE(window.minimumSize(), dialog_units_to_size(227, 303, base));
        // A minimum equal to the maximum makes the window a fixed size.
        QCOMPARE(window.maximumSize(), window.minimumSize());
        // Each template rectangle is x, y, width, height in dialog units, and the control's
        // geometry must equal its conversion. At base 6 × 13, Exit's 131, 255, 89 x 41 gives 197,
        // 414, 134 x 67.
        const struct {
            QWidget* control;
            QRect template_rect;
        } controls[] = {
            {window.m_buttonExit, {131, 255, 89, 41}}, {window.m_buttonWrite, {7, 256, 87, 40}},
            {window.m_editFile, {7, 18, 159, 17}},     {window.m_buttonBrowse, {171, 18, 47, 17}},
            {window.m_editLog, {7, 44, 213, 199}},     {window.m_labelFile, {7, 7, 65, 10}},
        };
        for (const auto& c : controls) {
            const QRect& t = c.template_rect;
            QCOMPARE(c.control->geometry(),
                     dialog_units_to_rect(t.x(), t.y(), t.width(), t.height(), base));
        }
    }

    void icon_has_six_sizes() {
        recording_main_window window;
        const QList<QSize> sizes = window.windowIcon().availableSizes();
        // Every size in APPLICATION_ICON_SIZES must be offered as a square. The failure message
        // names the size that is missing.
        for (const int size : APPLICATION_ICON_SIZES) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
        // Besides listing sizes, the icon must actually render at 16 x 16.
        QVERIFY(!window.windowIcon().pixmap(16, 16).isNull());
    }

    void focus_starts_on_exit_and_tab_follows_the_template() {
        recording_main_window window;
        show_and_wait(window);
        // Focus starts on Exit, even though Write EEprom is the default button.
        QCOMPARE(window.focusWidget(), static_cast<QWidget*>(window.m_buttonExit));
        // Tab visits the controls in this order and wraps from the log box back to Exit. Backtab
        // from Exit then returns to the log box.
        const QWidget* order[] = {window.m_buttonWrite, window.m_editFile, window.m_buttonBrowse,
                                  window.m_editLog, window.m_buttonExit};
        for (const QWidget* expected : order) {
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
            QCOMPARE(window.focusWidget(), expected);
        }
        QTest::keyClick(window.focusWidget(), Qt::Key_Backtab);
        QCOMPARE(window.focusWidget(), static_cast<QWidget*>(window.m_editLog));
    }

    // Enter runs the default push button unless another push button has the focus.
    void enter_key_by_focus_data() {
        // The focus names are object names looked up with findChild, so each control must carry
        // exactly that name.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("effect");
        QTest::newRow("path field") << "editFile"
                                    << "selection dialog";
        QTest::newRow("log box") << "editLog"
                                 << "selection dialog";
        QTest::newRow("write button") << "buttonWrite"
                                      << "selection dialog";
        // A push button that has the focus takes Enter itself. So Browse opens the file dialog and
        // Exit ends the window, instead of the default Write EEprom.
        QTest::newRow("browse button") << "buttonBrowse"
                                       << "file dialog";
        QTest::newRow("exit button") << "buttonExit"
                                     << "window ends";
    }
    void enter_key_by_focus() {
        QFETCH(QString, focus);
        QFETCH(QString, effect);
        scripted_adapters script;
        script.lists = {three_adapters()};
        // While this scope lives, the selection dialog lists the three scripted adapters.
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        QWidget* target = window.findChild<QWidget*>(focus);
        QVERIFY(target != nullptr);
        target->setFocus();
        QCOMPARE(window.focusWidget(), target);
        // If the selection dialog opens, Esc dismisses it, so no job can start. Dereferenced,
        // selection tells whether the hook ran at all.
        const auto selection =
            when_modal<CDlgCard>([](CDlgCard* d) { QTest::keyClick(d, Qt::Key_Escape); });
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(*selection, effect == "selection dialog");
        // file_dialogs counts how often the window asked for a file dialog.
        QCOMPARE(window.file_dialogs, effect == "file dialog" ? 1 : 0);
        QCOMPARE(window.isVisible(), effect != "window ends");
        QVERIFY(window.jobs.empty());
    }

    void esc_and_window_manager_close_act_like_exit() {
        // Each pass uses a fresh window, because each pass ends its own.
        for (const bool by_close : {false, true}) {
            recording_main_window window;
            show_and_wait(window);
            if (by_close) {
                // close() returns true only when the window accepted the close event.
                QVERIFY(window.close());
            } else {
                QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
            }
            QVERIFY(!window.isVisible());
            // Whichever way it ends, the window reports QDialog::Rejected, the same result as the
            // Exit button.
            QCOMPARE(window.result(), int(QDialog::Rejected));
        }
    }

    void typing_into_the_path_field_changes_nothing() {
        recording_main_window window;
        show_and_wait(window);
        window.m_editFile->setFocus();
        // The field is read-only, so these key clicks must leave it empty.
        QTest::keyClicks(window.m_editFile, "image.bin");
        QVERIFY(window.m_editFile->text().isEmpty());
    }

    void help_request_shows_nothing() {
        recording_main_window window;
        show_and_wait(window);
        // A known log text shows that the help keys neither clear nor rewrite the log.
        window.m_editLog->setPlainText(EARLIER_LOG);
        const auto visible_windows = [] {
            int count = 0;
            for (const QWidget* w : QApplication::topLevelWidgets()) {
                count += w->isVisible() ? 1 : 0;
            }
            return count;
        };
        const int before = visible_windows();
        QTest::keyClick(window.focusWidget(), Qt::Key_F1);
        // Shift+F1 is the What's This request, a second route to help besides F1.
        QTest::keyClick(window.focusWidget(), Qt::Key_F1, Qt::ShiftModifier);
        // Processing events lets any window the keys would open become visible before the count is
        // taken.
        QCoreApplication::processEvents();
        QCOMPARE(visible_windows(), before);
        QVERIFY(window.isVisible());
        QCOMPARE(window.m_editLog->toPlainText(), QString(EARLIER_LOG));
    }

    void file_dialog_offers_existing_bin_files_only() {
        recording_main_window window;
        // With real_file_dialog set, Browse opens an actual QFileDialog that when_modal can
        // inspect.
        window.real_file_dialog = true;
        show_and_wait(window);
        // These start at the opposite values, so the comparisons fail if the hook never runs to
        // overwrite them.
        QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptSave;
        QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
        QStringList filters;
        QString suffix;
        const auto seen = when_modal<QFileDialog>([&](QFileDialog* d) {
            accept_mode = d->acceptMode();
            file_mode = d->fileMode();
            filters = d->nameFilters();
            suffix = d->defaultSuffix();
            // Rejecting ensures the inspection itself sets no path.
            d->reject();
        });
        QTest::mouseClick(window.m_buttonBrowse, Qt::LeftButton);
        QVERIFY(*seen);
        QCOMPARE(accept_mode, QFileDialog::AcceptOpen);
        QCOMPARE(file_mode, QFileDialog::ExistingFile);
        QCOMPARE(filters, QStringList{"Binary Files (*.bin)"});
        QCOMPARE(suffix, QString("bin"));
    }

    void file_dialog_sets_or_keeps_the_path() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString image = folder.filePath("slave.bin");
        // A real file is needed, because a dialog in ExistingFile mode accepts only a file that
        // exists.
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x01\x02", 2);
        file.close();

        // Cancelling keeps whatever path was already there, empty or not. Accepting replaces it
        // with the chosen file.
        const struct {
            const char* earlier;
            bool accept;
            QString expected;
        } cases[] = {{"", false, ""},
                     {"/old/earlier.bin", false, "/old/earlier.bin"},
                     {"/old/earlier.bin", true, image}};
        for (const auto& c : cases) {
            recording_main_window window;
            window.real_file_dialog = true;
            show_and_wait(window);
            window.m_editFile->setText(c.earlier);
            const bool accept = c.accept;
            // accept and image are captured by value, since the hook runs later, when the dialog
            // opens.
            const auto seen = when_modal<QFileDialog>([accept, image](QFileDialog* d) {
                if (accept) {
                    d->selectFile(image);
                    static_cast<QDialog*>(d)->accept();  // public in the base, checks the file
                } else {
                    d->reject();
                }
            });
            QTest::mouseClick(window.m_buttonBrowse, Qt::LeftButton);
            QVERIFY(*seen);
            QCOMPARE(window.m_editFile->text(), c.expected);
            // Several windows run inside this one slot, but cleanup() runs only after the slot. So
            // the polls are cleared here before the next case.
            cancel_modal_polls();
        }
    }

    void write_without_a_file_shows_the_dialog_and_starts_nothing() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        window.m_editLog->setPlainText(EARLIER_LOG);
        // Even a chosen line starts no job while the path field is empty, but the selection dialog
        // still opens first.
        const auto seen =
            when_modal<CDlgCard>([](CDlgCard* d) { double_click_line(d->m_listAdapters, 0); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);
        QVERIFY(*seen);
        QVERIFY(window.jobs.empty());
        QCOMPARE(window.m_editLog->toPlainText(), QString(EARLIER_LOG));
    }

    // With a file chosen: only a chosen line starts a job, on the device name at its position.
    void selection_decides_the_job_data() {
        QTest::addColumn<int>("adapters");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("adapter_name");  // empty: no job
        // Esc after highlighting a line, the close box, and OK on an empty list all end without a
        // job. The rows show the three adapters are, in order, eth0, enp3s0 and wlan0.
        QTest::newRow("esc after highlighting a line") << 3 << "select 1, esc"
                                                       << "";
        QTest::newRow("close box") << 3 << "close"
                                   << "";
        QTest::newRow("ok on an empty list") << 0 << "ok"
                                             << "";
        QTest::newRow("ok on the second line") << 3 << "select 1, ok"
                                               << "enp3s0";
        QTest::newRow("double-click on the third line") << 3 << "double-click 2"
                                                        << "wlan0";
        QTest::newRow("first line by keyboard") << 3 << "tab, down, up, enter"
                                                << "eth0";
    }
    void selection_decides_the_job() {
        QFETCH(int, adapters);
        QFETCH(QString, how);
        QFETCH(QString, adapter_name);
        scripted_adapters script;
        // A count of zero gives an empty list; any other count uses all three adapters.
        script.lists = {adapters == 0 ? std::vector<capture_adapter>{} : three_adapters()};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        // The path is set directly, because the field refuses typing but not setText.
        window.m_editFile->setText("/images/slave.bin");
        window.m_editLog->setPlainText(EARLIER_LOG);
        const auto seen =
            when_modal<CDlgCard>([how](CDlgCard* d) { play_selection_steps(d, how); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);
        QVERIFY(*seen);
        // An empty expected name means no job was started and the earlier log is untouched.
        if (adapter_name.isEmpty()) {
            QVERIFY(window.jobs.empty());
            QCOMPARE(window.m_editLog->toPlainText(), QString(EARLIER_LOG));
        } else {
            QCOMPARE(window.jobs.size(), size_t(1));
            QCOMPARE(QString::fromStdString(window.jobs[0].adapter_name), adapter_name);
            QCOMPARE(QString::fromStdString(window.jobs[0].file_path),
                     QString("/images/slave.bin"));
        }
    }

    // The handler enumerates afresh; a position past the new end names no adapter.
    void adapters_changed_behind_the_dialog_data() {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("fresh_count");
        QTest::addColumn<QString>("adapter_name");
        QTest::newRow("third of three, two left") << 2 << 2 << "";
        QTest::newRow("third of three, none left") << 2 << 0 << "";
        QTest::newRow("second of three, two left") << 1 << 2 << "enp3s0";
        QTest::newRow("third of three, four now") << 2 << 4 << "wlan0";
    }
    void adapters_changed_behind_the_dialog() {
        QFETCH(int, chosen);
        QFETCH(int, fresh_count);
        QFETCH(QString, adapter_name);
        // fresh is the three adapters plus eth9, cut to fresh_count. 2 keeps eth0 and enp3s0, 0
        // keeps none, and 4 keeps all of them with eth9 last.
        std::vector<capture_adapter> fresh = three_adapters();
        fresh.push_back(ethernet("eth9"));
        fresh.resize(static_cast<size_t>(fresh_count));
        scripted_adapters script;
        // The first list fills the dialog. The second answers the handler's own enumeration after
        // the dialog closes.
        script.lists = {three_adapters(), fresh};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        window.m_editFile->setText("/images/slave.bin");
        const auto seen = when_modal<CDlgCard>(
            [chosen](CDlgCard* d) { double_click_line(d->m_listAdapters, chosen); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);
        QVERIFY(*seen);
        // Two enumerations take place: one for the dialog and one in the handler.
        QCOMPARE(script.calls, 2);
        // Position 2 among two fresh adapters is past the end, so no job starts. Position 1 still
        // names enp3s0, and position 2 among four names wlan0.
        if (adapter_name.isEmpty()) {
            QVERIFY(window.jobs.empty());
        } else {
            QCOMPARE(window.jobs.size(), size_t(1));
            QCOMPARE(QString::fromStdString(window.jobs[0].adapter_name), adapter_name);
        }
    }

    // OK on an empty list chooses nothing, even when adapters turn up before the handler looks.
    void ok_on_an_empty_list_starts_nothing_when_adapters_appear() {
        scripted_adapters script;
        // The dialog sees an empty list and the handler then sees three adapters. OK with no line
        // chosen must still start nothing.
        script.lists = {{}, three_adapters()};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        window.m_editFile->setText("/images/slave.bin");
        const auto seen = when_modal<CDlgCard>(
            [](CDlgCard* d) { QTest::mouseClick(d->m_buttonOk, Qt::LeftButton); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);
        QVERIFY(*seen);
        QVERIFY(window.jobs.empty());
    }

    void adapter_without_a_name_starts_nothing() {
        scripted_adapters script;
        // The first line has an empty device name and only the text "Unnamed adapter". Choosing it
        // starts no job even though eth0 follows.
        script.lists = {{ethernet("", "Unnamed adapter"), ethernet("eth0")}};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        window.m_editFile->setText("/images/slave.bin");
        when_modal<CDlgCard>([](CDlgCard* d) { double_click_line(d->m_listAdapters, 0); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);
        QVERIFY(window.jobs.empty());
    }

    void commands_wait_while_a_job_runs() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        window.m_editFile->setText("/images/slave.bin");
        // Focus is put on Write before the job, so the test can check that it returns there
        // afterwards.
        window.m_buttonWrite->setFocus();

        // Most fields start at the opposite of what the checks expect, so a during_job hook that
        // never runs fails the test.
        struct {
            bool write = true, browse = true, exit = true;
            bool visible_after_commands = false;
            bool nested_dialog = false;
            bool running = false;
        } during;
        // during_job runs inside the job and receives its log control, while job_running() reports
        // true.
        window.during_job = [&window, &during](log_control& log) {
            during.running = window.job_running();
            during.write = window.m_buttonWrite->isEnabled();
            during.browse = window.m_buttonBrowse->isEnabled();
            during.exit = window.m_buttonExit->isEnabled();
            // Everything that would end the window or start more work, delivered by the pump.
            QCoreApplication::postEvent(
                &window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            // Esc and a close event are queued, so they can reach the window only through the
            // pumps below. The clicks and OnWriteEeprom, by contrast, are tried at once.
            QCoreApplication::postEvent(&window, new QCloseEvent);
            window.m_buttonExit->click();
            window.m_buttonBrowse->click();
            // If OnWriteEeprom opened a second selection dialog, this hook would reject it and
            // mark nested as seen.
            const auto nested = when_modal<CDlgCard>([](CDlgCard* d) { d->reject(); }, 0);
            window.OnWriteEeprom();
            // Ten pumps give every queued event the chance to be delivered in the middle of the
            // job.
            for (int i = 0; i < 10; ++i) {
                log.pump_pending_messages();
            }
            window.close();
            during.nested_dialog = *nested;
            // After all of these commands, including the direct close(), the window must still be
            // visible.
            during.visible_after_commands = window.isVisible();
        };
        // A click on the first line, then Enter in the list, chooses that line.
        when_modal<CDlgCard>([](CDlgCard* d) {
            QTest::mouseClick(d->m_listAdapters->viewport(), Qt::LeftButton, {},
                              line_centre(d->m_listAdapters, 0));
            QTest::keyClick(d->m_listAdapters, Qt::Key_Return);
        });
        // Enter on the focused Write button starts the command.
        QTest::keyClick(window.m_buttonWrite, Qt::Key_Return);

        QCOMPARE(window.jobs.size(), size_t(1));
        QVERIFY(during.running);
        QVERIFY(!during.write);
        QVERIFY(!during.browse);
        QVERIFY(!during.exit);
        QVERIFY(!during.nested_dialog);
        QVERIFY(during.visible_after_commands);
        // The Browse click made during the job must not have asked for a file dialog.
        QCOMPARE(window.file_dialogs, 0);
        // Afterwards everything is back, the focus where it was, and the window still open.
        QVERIFY(!window.job_running());
        QVERIFY(window.m_buttonWrite->isEnabled());
        QVERIFY(window.m_buttonBrowse->isEnabled());
        QVERIFY(window.m_buttonExit->isEnabled());
        QCOMPARE(window.focusWidget(), static_cast<QWidget*>(window.m_buttonWrite));
        // Processing events after the job delivers anything queued during it. The window must stay
        // open through that too.
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
        // ... and Exit works again.
        QTest::mouseClick(window.m_buttonExit, Qt::LeftButton);
        QVERIFY(!window.isVisible());
    }

    void quit_during_a_job_arrives_after_it() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        show_and_wait(window);
        window.m_editFile->setText("/images/slave.bin");
        quit_counter counter;
        qApp->installEventFilter(&counter);
        int quits_during_job = -1;
        window.during_job = [&](log_control& log) {
            // The quit is posted to the application from inside the job. The twenty pumps that
            // follow must all hold it back.
            QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
            for (int i = 0; i < 20; ++i) {
                log.pump_pending_messages();
            }
            quits_during_job = counter.quits;
        };
        when_modal<CDlgCard>([](CDlgCard* d) { double_click_line(d->m_listAdapters, 0); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);
        QCOMPARE(window.jobs.size(), size_t(1));
        QCOMPARE(quits_during_job, 0);
        // Only the caller's own event processing after the job delivers the quit, and exactly
        // once.
        QCoreApplication::processEvents();
        QCOMPARE(counter.quits, 1);
        // The filter is removed here because counter is a local that ends with this slot.
        qApp->removeEventFilter(&counter);
    }
};

// QTEST_MAIN creates a full application object, which the widgets and dialogs in these tests need.
QTEST_MAIN(test_main_window)
#include "test_main_window.moc"
