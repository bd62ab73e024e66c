// A whole job run from the window against the in-process simulated segment: the log it leaves is
// the one the command line prints for the same job, and the slave's EEPROM holds the image; and a
// job refused an adapter another program holds.
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "adapter_lock.h"
#include "dlg_card.h"
#include "gui_test_support.h"
#include "log_edit_control.h"
#include "sim_backend.h"
#include "time_source.h"

namespace {

// A 2048-byte SII image whose Size word (0x003E) declares 2048 bytes, with identity fields.
QByteArray sample_image() {
    QByteArray image(2048, '\0');
    for (int i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    const auto put32 = [&image](int offset, uint32_t value) {
        for (int b = 0; b < 4; ++b) {
            image[offset + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        }
    };
    put32(16, 0x00000ABCu);  // Vendor ID
    put32(20, 0x12345678u);  // Product Code
    put32(24, 0x00010002u);  // Revision Number
    put32(28, 0x0000002Au);  // Serial Number
    image[124] = 15;         // Size: (15 + 1) * 128 = 2048 bytes
    image[125] = 0;
    return image;
}

// Writes sample_image() as `name` in `folder`; the path, or empty when it could not be written.
QString write_sample_image(const QTemporaryDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(sample_image()) != 2048) {
        return {};
    }
    return path;
}

// The durations differ from run to run: "time : 1.234 ms" becomes "time : # ms".
QString mask_durations(QString text) {
    static const QRegularExpression duration(QStringLiteral("(time : )[0-9]+\\.[0-9]{3}( ms)"));
    return text.replace(duration, QStringLiteral("\\1#\\2"));
}

}  // namespace

class test_job_in_window : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { sim_register_capture_backend(); }
    void cleanup() { cancel_modal_polls(); }

    void job_on_the_simulated_segment_logs_as_the_command_line() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString image_path = write_sample_image(folder, "slave.bin");
        QVERIFY(!image_path.isEmpty());
        const QString saved_path = folder.filePath("eeprom-after.bin");

        scripted_adapters script;
        // A capture device that does not exist: should the simulated line not come first, the job
        // fails to open it instead of sending frames on a real interface of the machine.
        script.lists = {{ethernet("qwnone0")}};
        scripted_adapters_scope scope(script);
        const std::string options = "timing=fast,save=" + saved_path.toStdString();
        set_simulated_adapter("sim:" + options);

        recording_main_window window;
        window.real_job = true;
        window.file_to_choose = image_path;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.m_buttonBrowse, Qt::LeftButton);
        QCOMPARE(window.m_editFile->text(), image_path);

        // The first update of the log comes while the job runs: the commands are off then.
        int updates = 0;
        bool commands_enabled_during_job = true;
        connect(window.m_editLog, &QPlainTextEdit::textChanged, &window, [&] {
            if (updates++ == 0) {
                commands_enabled_during_job = window.m_buttonWrite->isEnabled() ||
                                              window.m_buttonBrowse->isEnabled() ||
                                              window.m_buttonExit->isEnabled();
            }
        });
        QString first_line;
        when_modal<CDlgCard>([&first_line](CDlgCard* d) {
            first_line = d->m_listAdapters->item(0)->text();
            d->m_listAdapters->setCurrentRow(0);
            QTest::mouseClick(d->m_buttonOk, Qt::LeftButton);
        });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);

        QCOMPARE(first_line, QString::fromUtf8("sim:") + QString::fromStdString(options) +
                                 QString::fromUtf8(" \u2014 Simulated EtherCAT segment"));
        QCOMPARE(window.jobs.size(), size_t(1));
        QVERIFY(updates >= 6);
        QVERIFY(!commands_enabled_during_job);
        QVERIFY(window.m_buttonWrite->isEnabled() && window.m_buttonBrowse->isEnabled() &&
                window.m_buttonExit->isEnabled());

        const QString log = window.m_editLog->toPlainText();
        QVERIFY2(log.endsWith("OK.\nOperation terminated successfully.\nEnd, close socket."),
                 qPrintable(log));
        QVERIFY(log.contains(" Product Code     : 12345678\n"));
        QVERIFY(!log.contains('\r'));

        QFile saved(saved_path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll().left(2048), sample_image());
        saved.close();

        // The command line, same job on a fresh segment, prints the same text and a final newline.
        QProcess cli;
        cli.start(QStringLiteral(QUORVEL_CLI_PATH),
                  {"write", "--adapter", QString::fromStdString("sim:timing=fast"), image_path});
        QVERIFY(cli.waitForFinished(120000));
        const QString printed = QString::fromLocal8Bit(cli.readAllStandardOutput());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(mask_durations(log + "\n"), mask_durations(printed));
    }

    // A long write: the bar in the window shows each stage's bytes as the words go, and the
    // window is repainted between words, not only at the log's own updates.
    void progress_shows_while_the_stages_run() {
        ecat_virtual_time clock{0, 1};
        ecat_clock_source_guard clock_guard{clock};
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString image_path = write_sample_image(folder, "slave.bin");
        QVERIFY(!image_path.isEmpty());

        scripted_adapters script;
        scripted_adapters_scope scope(script);
        set_simulated_adapter("sim:twr=3000");  // about 4 s of write on the virtual clock

        recording_main_window window;
        window.real_job = true;
        window.file_to_choose = image_path;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.m_buttonBrowse, Qt::LeftButton);
        QProgressBar* bar = window.m_progressJob;
        QVERIFY(bar->isHidden());

        // Where the bar sits: between the log box and the buttons.
        QVERIFY(bar->geometry().top() >= window.m_editLog->geometry().bottom());
        QVERIFY(bar->geometry().bottom() < window.m_buttonWrite->geometry().top());
        QVERIFY(bar->geometry().bottom() < window.m_buttonExit->geometry().top());

        struct shown {
            QString format;
            int value;
            int maximum;
        };
        std::vector<shown> painted;  // what the bar showed each time it was painted in a job
        bool visible_in_job = false;
        bool buttons_enabled_in_job = false;
        bool tried_to_interrupt = false;
        bool interrupted_in_job = false;
        event_spy paints(bar, QEvent::Paint, [&] {
            if (!window.job_running()) {
                return;
            }
            visible_in_job = visible_in_job || bar->isVisible();
            buttons_enabled_in_job = buttons_enabled_in_job || window.m_buttonWrite->isEnabled() ||
                                     window.m_buttonBrowse->isEnabled() ||
                                     window.m_buttonExit->isEnabled();
            painted.push_back({bar->format(), bar->value(), bar->maximum()});
            // Mid-write, at the next pump: Write EEprom (a second job), Exit, Esc and the close box
            // are all refused.
            if (!tried_to_interrupt && bar->value() > 0 && bar->value() < bar->maximum()) {
                tried_to_interrupt = true;
                QTimer::singleShot(0, &window, [&window, &interrupted_in_job] {
                    interrupted_in_job = window.job_running();
                    QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);
                    QTest::mouseClick(window.m_buttonExit, Qt::LeftButton);
                    QTest::keyClick(&window, Qt::Key_Escape);
                    window.close();
                });
            }
        });
        when_modal<CDlgCard>([](CDlgCard* d) { double_click_line(d->m_listAdapters, 0); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);

        QCOMPARE(window.jobs.size(), size_t(1));
        QVERIFY2(
            window.m_editLog->toPlainText().endsWith("OK.\nOperation terminated successfully.\n"
                                                     "End, close socket."),
            qPrintable(window.m_editLog->toPlainText()));
        QVERIFY(visible_in_job);
        QVERIFY(!buttons_enabled_in_job);
        QVERIFY(interrupted_in_job);
        QVERIFY(window.isVisible());
        QVERIFY(bar->isHidden());

        // Paints in the middle of each stage, with the bytes done so far, in order.
        const QString writing = progress_format(job_stage::writing);
        const QString reading = progress_format(job_stage::reading);
        int mid_write = 0;
        int mid_read = 0;
        int last_value = -1;
        QString last_format;
        for (const shown& p : painted) {
            if (p.format != last_format) {
                last_value = -1;
                last_format = p.format;
            }
            QVERIFY2(p.value >= last_value, qPrintable(p.format));
            last_value = p.value;
            if (p.value > 0 && p.value < p.maximum) {
                mid_write += p.format == writing && p.maximum == 2048;
                mid_read += p.format == reading && p.maximum == 2048;
            }
        }
        QVERIFY2(mid_write >= 10, qPrintable(QString::number(mid_write)));
        QVERIFY2(mid_read >= 1, qPrintable(QString::number(mid_read)));
        QCOMPARE(painted.front().format, writing);
        QCOMPARE(painted.back().format, reading);
    }

    // An adapter another quorvel program holds: the job's log for an adapter it cannot open, and
    // a message box naming that program, closed with Enter. The holder here is a lock of this
    // process taken beforehand, which conflicts as another program's would.
    void an_adapter_in_use_is_named_in_a_message_box() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString image_path = write_sample_image(folder, "slave.bin");
        QVERIFY(!image_path.isEmpty());
        // No such interface: were the lock not to hold, the job would fail to open it, with the
        // same log but no message box.
        const std::string adapter = "qwlock" + std::to_string(QCoreApplication::applicationPid());
        adapter_lock_result holder = adapter_lock_take(adapter, "quorvel program");
        QVERIFY2(holder.state == adapter_lock_state::held, holder.reason.c_str());
        const QString lock_path = QString::fromStdString(holder.lock->where());

        scripted_adapters script;
        script.lists = {{ethernet(adapter)}};
        scripted_adapters_scope scope(script);
        recording_main_window window;
        window.real_job = true;
        window.file_to_choose = image_path;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.m_buttonBrowse, Qt::LeftButton);

        QString said;
        const auto seen = when_modal<QMessageBox>([&said](QMessageBox* box) {
            said = box->text();
            const QString shot = qEnvironmentVariable("QUORVEL_GUI_SCREENSHOTS");
            if (!shot.isEmpty())
                box->grab().save(shot + "/adapter_in_use.png");
            QTest::keyClick(box, Qt::Key_Return);
        });
        when_modal<CDlgCard>([](CDlgCard* d) { double_click_line(d->m_listAdapters, 0); });
        QTest::mouseClick(window.m_buttonWrite, Qt::LeftButton);

        QVERIFY(*seen);
        QCOMPARE(said, QString::fromStdString(
                           "the adapter " + adapter + " is in use by another quorvel program (pid " +
                           std::to_string(QCoreApplication::applicationPid()) +
                           ": quorvel program); wait for it to end, or stop it"));
        QCOMPARE(window.m_editLog->toPlainText(),
                 QStringLiteral("No socket connection.\nExcecute as Administrator."));
        QVERIFY(window.m_buttonWrite->isEnabled());
        holder.lock.reset();
        QFile::remove(lock_path);  // this test's own lock file
    }
};

QTEST_MAIN(test_job_in_window)
#include "test_job_in_window.moc"
