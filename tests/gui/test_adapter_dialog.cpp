// "Select Network Interface": layout, keyboard, and what each way of ending it leaves behind.
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "dialog_units.h"
#include "dlg_card.h"
#include "gui_test_support.h"

class test_adapter_dialog : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { cancel_modal_polls(); }

    // Builds the dialog from a scripted list of three Ethernet adapters without showing it, then
    // checks its texts, window buttons, geometry and starting state. Layout is checked in dialog
    // units converted through base units taken from the dialog's own font. Equal minimum and
    // maximum sizes mean the dialog cannot be resized.
    void layout_texts_and_lines() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        CDlgCard dialog;
        QCOMPARE(dialog.windowTitle(), QString("Select Network Interface"));
        QCOMPARE(dialog.m_buttonOk->text(), QString("OK"));
        QVERIFY(dialog.m_buttonOk->isDefault());
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(
            !(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                      Qt::WindowContextHelpButtonHint)));

        const dialog_base_units base = dialog_base_units_from_font(dialog.font());
        QVERIFY(base.x > 0 && base.y > 0);
        QCOMPARE(dialog.minimumSize(), dialog_units_to_size(253, 184, base));
        QCOMPARE(dialog.maximumSize(), dialog.minimumSize());
        QCOMPARE(dialog.m_buttonOk->geometry(), dialog_units_to_rect(102, 163, 50, 14, base));
        QCOMPARE(dialog.m_listAdapters->geometry(), dialog_units_to_rect(7, 7, 239, 147, base));

        QCOMPARE(dialog.m_listAdapters->count(), 3);
        // A line whose adapter has an empty description gets the placeholder text after the em
        // dash, while enp3s0 shows its own description.
        QCOMPARE(dialog.m_listAdapters->item(0)->text(),
                 QString::fromUtf8("eth0 \u2014 No description available"));
        QCOMPARE(dialog.m_listAdapters->item(1)->text(),
                 QString::fromUtf8("enp3s0 \u2014 Intel I210"));
        QCOMPARE(dialog.m_listAdapters->item(2)->text(),
                 QString::fromUtf8("wlan0 \u2014 No description available"));
        QVERIFY(dialog.m_listAdapters->selectedItems().isEmpty());
        QCOMPARE(dialog.m_listAdapters->currentRow(), -1);  // no line marked either
        QCOMPARE(dialog.m_listAdapters->selectionMode(), QAbstractItemView::SingleSelection);
        // Nothing has been chosen before the user acts, so the chosen index starts at 0, the same
        // value a cancelled dialog leaves.
        QCOMPARE(dialog.m_nSelected, 0);
    }

    // Focus checks need the window to be exposed first. Two Tab presses returning to OK show that
    // the tab order holds only the OK button and the list.
    void focus_starts_on_ok_and_tab_follows_the_template() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        CDlgCard dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.m_buttonOk));
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.m_listAdapters));
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.m_buttonOk));
    }

    // With three lines and none selected, OK neither accepts nor hides the dialog. result() stays
    // at the Rejected value it had before, and nothing is recorded as chosen.
    void ok_without_a_selection_keeps_the_dialog_open() {
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        CDlgCard dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(dialog.m_buttonOk, Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.m_bChosen);
        QCOMPARE(dialog.m_nSelected, 0);
    }

    // Each way of ending the dialog, run modally, and what it leaves.
    void ending_the_dialog_data() {
        QTest::addColumn<int>("adapters");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<int>("selected");
        // Unlike the case with three lines, OK on an empty list does accept, but nothing counts as
        // chosen and the index stays 0.
        QTest::newRow("ok on an empty list") << 0 << "ok" << int(QDialog::Accepted) << false << 0;
        QTest::newRow("double-click third line")
            << 3 << "double-click 2" << int(QDialog::Accepted) << true << 2;
        QTest::newRow("select second line, ok")
            << 3 << "select 1, ok" << int(QDialog::Accepted) << true << 1;
        QTest::newRow("select second line, enter")
            << 3 << "select 1, enter" << int(QDialog::Accepted) << true << 1;
        // Esc rejects even after a line was selected, and the selected index is left at 0 rather
        // than 1.
        QTest::newRow("select second line, esc")
            << 3 << "select 1, esc" << int(QDialog::Rejected) << false << 0;
        QTest::newRow("select third line, close box")
            << 3 << "select 2, close" << int(QDialog::Rejected) << false << 0;
        QTest::newRow("esc on an empty list") << 0 << "esc" << int(QDialog::Rejected) << false << 0;
    }
    // The poll is queued before exec() because exec() blocks in its own event loop until the
    // dialog ends. The poll runs inside that loop and plays the steps once the dialog is the
    // active modal widget. Checking seen afterwards shows that the steps really ran, and that the
    // dialog did not end by some other path such as the safety reject.
    void ending_the_dialog() {
        QFETCH(int, adapters);
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(bool, chosen);
        QFETCH(int, selected);
        scripted_adapters script;
        // Zero asks for an enumeration that returns no adapters. Any other value asks for the
        // usual three.
        script.lists = {adapters == 0 ? std::vector<capture_adapter>{} : three_adapters()};
        scripted_adapters_scope scope(script);
        CDlgCard dialog;
        const auto seen =
            when_modal<CDlgCard>([how](CDlgCard* d) { play_selection_steps(d, how); });
        QCOMPARE(dialog.exec(), result);
        QVERIFY(*seen);
        QCOMPARE(dialog.m_bChosen, chosen);
        QCOMPARE(dialog.m_nSelected, selected);
    }

    // The keyboard alone: the focus coming into the list marks its first line, and Enter (or OK)
    // chooses the line that is marked.
    void keyboard_alone_chooses_the_marked_line_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("chosen");
        QTest::newRow("tab, enter") << "tab, enter" << 0;
        // Down on OK is expected to move focus into the list and mark its first line, just as Tab
        // does.
        QTest::newRow("down from OK into the list, enter") << "down, enter" << 0;
        QTest::newRow("down") << "tab, down, enter" << 1;
        QTest::newRow("up on the first line") << "tab, up, enter" << 0;
        QTest::newRow("down, down, down, up") << "tab, down, down, down, up, enter" << 1;
        // The fourth Down stays on the last line, so index 2 is chosen.
        QTest::newRow("down past the last line") << "tab, down, down, down, down, enter" << 2;
        // After Tab leaves the list, Enter on OK still chooses the line marked in the list, here
        // 1.
        QTest::newRow("back to OK, enter") << "tab, down, tab, enter" << 1;
    }
    void keyboard_alone_chooses_the_marked_line() {
        QFETCH(QString, steps);
        QFETCH(int, chosen);
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        CDlgCard dialog;
        // The returned flag is not needed here, because an Accepted result with m_bChosen set can
        // only come from the played steps.
        when_modal<CDlgCard>([steps](CDlgCard* d) {
            // Focus moves (and the list's first-line mark) happen only in the active window.
            QVERIFY(QTest::qWaitForWindowActive(d));
            play_selection_steps(d, steps);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(dialog.m_bChosen);
        QCOMPARE(dialog.m_nSelected, chosen);
    }

    // After every step, by keyboard or mouse, the line with the focus frame is the selected one.
    void marked_line_is_the_selected_line_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("marked");
        QTest::newRow("tab") << "tab" << 0;
        QTest::newRow("tab, down, down") << "tab, down, down" << 2;
        QTest::newRow("click") << "select 1" << 1;
        // In single selection, a Ctrl+click on the line that is already selected must not clear
        // it. Each step requires exactly one selected line.
        QTest::newRow("click, ctrl+click the same line") << "select 1, ctrl-select 1" << 1;
        QTest::newRow("click, ctrl+click another") << "select 1, ctrl-select 2" << 2;
        QTest::newRow("click, tab to OK") << "select 2, tab" << 2;
    }
    // Runs non-modally with show(), so the selection can be inspected between steps. Each step is
    // played on its own, and after each one exactly one line must be selected and it must be the
    // current row.
    void marked_line_is_the_selected_line() {
        QFETCH(QString, steps);
        QFETCH(int, marked);
        scripted_adapters script;
        script.lists = {three_adapters()};
        scripted_adapters_scope scope(script);
        CDlgCard dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = dialog.m_listAdapters;
        for (const QString& step : steps.split(", ")) {
            play_selection_steps(&dialog, step);
            const QList<QListWidgetItem*> selected = list->selectedItems();
            QCOMPARE(selected.size(), 1);
            QCOMPARE(list->row(selected.first()), list->currentRow());
        }
        QCOMPARE(list->currentRow(), marked);
        // OK chooses that line.
        QTest::mouseClick(dialog.m_buttonOk, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.m_nSelected, marked);
    }
};

// QTEST_MAIN creates a full QApplication, which the widget tests need.
QTEST_MAIN(test_adapter_dialog)
#include "test_adapter_dialog.moc"
