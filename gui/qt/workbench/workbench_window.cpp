// The workbench's Qt window over its presenter.
#include "workbench_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "adapter_list.h"
#include "inspection_view.h"
#include "workbench_table.h"

workbench_window::workbench_window(workbench_settings& settings,
                                   const std::string& simulated_adapter,
                                   const std::string& adapter) {
    setWindowTitle(QStringLiteral("Quorvel Workbench"));
    // The wake callback never drains directly: it queues drain() on this window's event loop, so
    // drain always runs on the window's thread, whichever thread calls the callback.
    presenter_ = std::make_unique<workbench_presenter>(settings, [this] {
        QMetaObject::invokeMethod(
            this, [this] { presenter_->drain(); }, Qt::QueuedConnection);
    });
    // Every change the presenter reports goes through changed(), which redraws the matching part
    // or posts a dialog.
    presenter_->set_listener([this](workbench_change c) { changed(c); });

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("&Adapter:"), central));
    adapters_ = new QComboBox(central);
    adapters_->setMinimumContentsLength(40);
    // The label at item 0 is the one added just above; as the combo box's buddy, its Alt+A
    // shortcut moves the focus to the adapter list.
    qobject_cast<QLabel*>(top->itemAt(0)->widget())->setBuddy(adapters_);
    top->addWidget(adapters_, 1);
    overall_ = new QProgressBar(central);
    // A range of 0 to 1000 gives per-mille steps; draw_progress scales done/total into it.
    overall_->setRange(0, 1000);
    top->addWidget(overall_);
    cancel_ = new QPushButton(tr("Cancel"), central);
    // It stays disabled until draw_busy sees the presenter busy.
    cancel_->setEnabled(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { presenter_->cancel(); });
    top->addWidget(cancel_);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical, central);
    // The table starts with no rows; draw_rows sets the row count from the presenter's rows.
    table_ = new QTableWidget(0, WORKBENCH_COLUMNS, split);
    QStringList titles;
    for (int c = 0; c < WORKBENCH_COLUMNS; ++c)
        titles << QString::fromUtf8(workbench_column_title(c));
    table_->setHorizontalHeaderLabels(titles);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Each row's selection is sent keyed by the slave position shown in its position column, not
    // by the row index: a selected row 0 showing 3 sends set_selected(3, true). Redraws by
    // draw_rows block this signal, so they do not echo back.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        for (int r = 0; r < table_->rowCount(); ++r)
            presenter_->set_selected(table_->item(r, WORKBENCH_POSITION)->text().toInt(),
                                     table_->item(r, WORKBENCH_POSITION)->isSelected());
    });
    log_ = new QPlainTextEdit(split);
    log_->setReadOnly(true);
    split->addWidget(table_);
    split->addWidget(log_);
    // Only the table gets a stretch factor, so space gained by resizing goes to the table rather
    // than the log.
    split->setStretchFactor(0, 3);
    layout->addWidget(split, 1);
    status_ = new QLabel(central);
    layout->addWidget(status_);
    setCentralWidget(central);
    build_menus();
    resize(1100, 640);

    // The adapter list: the simulated segment first, then the machine's Ethernet adapters.
    set_simulated_adapter(simulated_adapter);
    // The list owns the linked entries walked through next; each item stores the adapter's name as
    // its data, which findData and set_adapter use.
    adapter_list_ptr list(enumerate_adapters());
    for (const adapter_entry* e = list.get(); e != nullptr; e = e->next)
        adapters_->addItem(QString::fromStdString(adapter_line_text(*e)), QString(e->name));
    // An adapter given to the constructor wins over the one the presenter remembers.
    const std::string chosen = adapter.empty() ? presenter_->adapter() : adapter;
    if (!chosen.empty()) {
        int index = adapters_->findData(QString::fromStdString(chosen));
        // An adapter that is not among those enumerated is added as its own item, so the chosen
        // name is kept rather than silently replaced.
        if (index < 0) {
            adapters_->addItem(QString::fromStdString(chosen), QString::fromStdString(chosen));
            index = adapters_->count() - 1;
        }
        adapters_->setCurrentIndex(index);
    }
    // The signal is connected only after the index has been set, so the initial choice does not
    // reach set_adapter through it; the call below sends it once instead.
    connect(adapters_, &QComboBox::currentIndexChanged, this,
            [this] { presenter_->set_adapter(adapters_->currentData().toString().toStdString()); });
    // With no chosen name the current item is the first one added, since a combo box that gains
    // its first item makes it current.
    if (adapters_->count() > 0)
        presenter_->set_adapter(adapters_->currentData().toString().toStdString());
    // The scan is queued, so it starts from the event loop after the constructor has returned.
    if (!adapter.empty())
        QMetaObject::invokeMethod(
            this, [this] { scan(); }, Qt::QueuedConnection);
    // Sets the Cancel button, adapter box and status line from the presenter's state before the
    // first operation.
    draw_busy();
}

workbench_window::~workbench_window() {
    // The presenter is destroyed while the window and its widgets still exist, so a change it
    // might report during its teardown still finds them.
    presenter_.reset();
}

void workbench_window::build_menus() {
    // The slot's type is deduced, so each lambda connects directly; an empty key sequence leaves
    // the action without a shortcut.
    auto add = [this](QMenu* menu, const QString& text, const QKeySequence& key, auto slot) {
        QAction* action = menu->addAction(text);
        if (!key.isEmpty())
            action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    add(file, tr("&Inspect a file..."), QKeySequence(), [this] { inspect_file(); });
    add(file, tr("Compare two &files..."), QKeySequence(), [this] { compare_files(); });
    add(file, tr("Load &ESI catalogue..."), QKeySequence(), [this] { load_catalogue(); });
    add(file, tr("Add an ESI f&older..."), QKeySequence(), [this] { add_esi_folder(); });
    add(file, tr("&Backups..."), QKeySequence(), [this] { backup_settings(); });
    add(file, tr("Backup f&older..."), QKeySequence(), [this] { backup_folder(); });
    add(file, tr("&Save log..."), QKeySequence::Save, [this] { save_log(); });
    file->addSeparator();
    // Quitting goes through close(), so closeEvent's busy question and adapter closing apply.
    add(file, tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    QMenu* slaves = menuBar()->addMenu(tr("&Slaves"));
    add(slaves, tr("&Scan"), QKeySequence(Qt::Key_F5), [this] { scan(); });
    // Selecting every table row also fires itemSelectionChanged, which sends each row's state;
    // select_all tells the presenter as well.
    add(slaves, tr("Select &all"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] {
        table_->selectAll();
        presenter_->select_all();
    });
    slaves->addSeparator();
    add(slaves, tr("&Read to files..."), QKeySequence(Qt::CTRL | Qt::Key_R),
        [this] { read_files(); });
    add(slaves, tr("&Verify against a file..."), QKeySequence(Qt::CTRL | Qt::Key_K),
        [this] { verify(); });
    add(slaves, tr("&Program from a file..."), QKeySequence(Qt::CTRL | Qt::Key_P),
        [this] { program_file(); });
    add(slaves, tr("Program from the &ESI catalogue"), QKeySequence(Qt::CTRL | Qt::Key_E),
        [this] { program_esi(); });
    add(slaves, tr("Set a&lias..."), QKeySequence(Qt::CTRL | Qt::Key_L), [this] { set_alias(); });
    add(slaves, tr("Res&tore a backup..."), QKeySequence(Qt::CTRL | Qt::Key_T),
        [this] { restore(); });
    add(slaves, tr("I&nspect"), QKeySequence(Qt::CTRL | Qt::Key_I), [this] { inspect_slave(); });
    add(slaves, tr("Co&mpare with a file..."), QKeySequence(Qt::CTRL | Qt::Key_M),
        [this] { compare_with_file(); });
    add(slaves, tr("Compare with a bac&kup..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M),
        [this] { compare_with_backup(); });
    slaves->addSeparator();
    add(slaves, tr("&Check adapter"), QKeySequence(Qt::CTRL | Qt::Key_D),
        [this] { presenter_->check_adapter(); });
    add(slaves, tr("Ca&ncel"), QKeySequence(Qt::CTRL | Qt::Key_Period),
        [this] { presenter_->cancel(); });
}

void workbench_window::changed(workbench_change change) {
    switch (change) {
        case workbench_change::slaves:
            draw_rows();
            // Focus moves to the table once per scan: the flag set by scan() is cleared only when
            // a slaves change arrives and the presenter is no longer busy.
            if (focus_table_after_scan_ && !presenter_->busy()) {
                focus_table_after_scan_ = false;
                table_->setFocus();
                if (table_->rowCount() > 0)
                    table_->setCurrentCell(0, WORKBENCH_POSITION, QItemSelectionModel::NoUpdate);
            }
            break;
        case workbench_change::progress:
            draw_progress();
            break;
        case workbench_change::log: {
            const std::vector<std::string>& log = presenter_->log();
            // log_shown_ counts the lines already appended, so each log change appends only the
            // entries after it.
            for (; log_shown_ < log.size(); ++log_shown_)
                log_->appendPlainText(QString::fromStdString(log[log_shown_]));
            break;
        }
        case workbench_change::busy:
            draw_busy();
            break;
        case workbench_change::preview:
            // Dialogs are queued rather than opened here, so a modal dialog does not run inside
            // the presenter's notification; show_preview checks the preview again when it runs.
            if (presenter_->preview())
                QMetaObject::invokeMethod(
                    this, [this] { show_preview(); }, Qt::QueuedConnection);
            break;
        case workbench_change::inspect:
            QMetaObject::invokeMethod(
                this, [this] { show_inspection(); }, Qt::QueuedConnection);
            break;
        case workbench_change::doctor:
            QMetaObject::invokeMethod(
                this, [this] { show_doctor(); }, Qt::QueuedConnection);
            break;
        case workbench_change::compare:
            QMetaObject::invokeMethod(
                this, [this] { show_comparison(); }, Qt::QueuedConnection);
            break;
        case workbench_change::alert:
            QMetaObject::invokeMethod(
                this, [this] { show_alert(); }, Qt::QueuedConnection);
            break;
        // A change of adapter needs nothing redrawn here.
        case workbench_change::adapter:
            break;
    }
}

void workbench_window::draw_rows() {
    const std::vector<workbench_row>& rows = presenter_->rows();
    // Blocking the table's signals keeps the setSelected calls below from firing
    // itemSelectionChanged back into the presenter.
    const QSignalBlocker block(table_);
    // Shrinking drops surplus rows with their items; growing adds empty rows whose items set()
    // creates.
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const workbench_row& row = rows[static_cast<size_t>(r)];
        // Existing items are reused and only their text is replaced; missing ones are created and
        // handed to the table.
        auto set = [&](int c, const QString& text) {
            QTableWidgetItem* item = table_->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(r, c, item);
            }
            item->setText(text);
        };
        for (int c = 0; c < WORKBENCH_COLUMNS; ++c)
            set(c, QString::fromStdString(workbench_cell_text(row, c)));
        // Each cell of the row takes the presenter's row.selected, so the table's selection
        // follows the presenter's model.
        for (int c = 0; c < WORKBENCH_COLUMNS; ++c)
            table_->item(r, c)->setSelected(row.selected);
    }
    table_->resizeColumnsToContents();
}

void workbench_window::draw_progress() {
    const std::vector<workbench_row>& rows = presenter_->rows();
    // The loop is bounded by both counts, because the table can hold fewer rows than the presenter
    // until draw_rows runs again.
    for (int r = 0; r < table_->rowCount() && r < static_cast<int>(rows.size()); ++r) {
        const workbench_row& row = rows[static_cast<size_t>(r)];
        // Only rows with an operation running and a known size update their progress cell; a total
        // of 0 would leave no fraction to show.
        if (!row.active || row.total_bytes == 0)
            continue;
        table_->item(r, WORKBENCH_PROGRESS)
            ->setText(QString::fromStdString(workbench_cell_text(row, WORKBENCH_PROGRESS)));
    }
    const auto [done, total] = presenter_->overall_progress();
    // Scaled to per mille: 250 of 1000 bytes gives 1000 * 250 / 1000 = 250, a quarter of the bar;
    // a total of 0 gives 0.
    overall_->setValue(total ? static_cast<int>(1000 * done / total) : 0);
}

void workbench_window::draw_busy() {
    const bool busy = presenter_->busy();
    cancel_->setEnabled(busy);
    // While an operation runs the adapter cannot be changed, and only Cancel is enabled.
    adapters_->setEnabled(!busy);
    if (!busy)
        overall_->setValue(0);
    status_->setText(busy ? tr("%1 running").arg(QString::fromStdString(presenter_->operation()))
                          : tr("Ready"));
}

QString workbench_window::ask_open_file(const QString& title, const QString& filter,
                                        workbench_folder kind) {
    // Qt's own dialog: a typed full path and Enter choose the file on every desktop. It starts
    // in the folder this kind of file was last taken from.
    return QFileDialog::getOpenFileName(this, title,
                                        QString::fromStdString(presenter_->last_folder(kind)),
                                        filter, nullptr, QFileDialog::DontUseNativeDialog);
}

void workbench_window::scan() {
    // The flag lets changed() give the table the focus once this scan's rows have arrived.
    focus_table_after_scan_ = true;
    presenter_->scan();
}

void workbench_window::read_files() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Read into folder"),
        QString::fromStdString(presenter_->last_folder(workbench_folder::read)),
        QFileDialog::DontUseNativeDialog);
    // An empty folder means the dialog was cancelled; the files are always read in bin format.
    if (!folder.isEmpty())
        presenter_->read_to_files(folder.toStdString(), sii_file_format::bin);
}

void workbench_window::verify() {
    const QString path =
        ask_open_file(tr("Verify against"), tr("SII images (*.bin *.hex);;All files (*)"),
                      workbench_folder::verify);
    if (!path.isEmpty())
        presenter_->verify_file(path.toStdString());
}

void workbench_window::program_file() {
    const QString path =
        ask_open_file(tr("Program from"), tr("SII images (*.bin *.hex);;All files (*)"),
                      workbench_folder::program);
    if (!path.isEmpty())
        presenter_->plan_program_file(path.toStdString(), false);
}

void workbench_window::program_esi() {
    // With an empty catalogue the user is asked for ESI files first; plan_program_esi is called
    // whether or not any were chosen.
    if (presenter_->catalogue_paths().empty())
        load_catalogue();
    presenter_->plan_program_esi();
}

void workbench_window::load_catalogue() {
    // One or more ESI files: the catalogue then holds these alone.
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, tr("ESI files"),
        QString::fromStdString(presenter_->last_folder(workbench_folder::esi)),
        tr("ESI files (*.xml);;All files (*)"), nullptr, QFileDialog::DontUseNativeDialog);
    if (paths.isEmpty())
        return;
    std::vector<std::string> chosen;
    for (const QString& p : paths)
        chosen.push_back(p.toStdString());
    // Only the first chosen file's path is remembered for the ESI folder.
    presenter_->remember_folder(workbench_folder::esi, chosen.front());
    presenter_->load_catalogue(chosen);
}

void workbench_window::add_esi_folder() {
    // A folder of ESI files, added to the catalogue's files and folders.
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Add an ESI folder"),
        QString::fromStdString(presenter_->last_folder(workbench_folder::esi)),
        QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty())
        return;
    // The catalogue is reloaded from its current files and folders with the new folder appended.
    std::vector<std::string> paths = presenter_->catalogue_paths();
    paths.push_back(folder.toStdString());
    presenter_->remember_folder(workbench_folder::esi, folder.toStdString());
    presenter_->load_catalogue(paths);
}

void workbench_window::backup_folder() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Backup folder"), QString::fromStdString(presenter_->backup_folder()),
        QFileDialog::DontUseNativeDialog);
    if (!folder.isEmpty())
        presenter_->set_backup_folder(folder.toStdString());
}

int workbench_window::current_position() const {
    const int r = table_->currentRow();
    // No current row gives 0, which every caller takes as "no slave"; toInt also gives 0 for text
    // that is not a number. Row 2 showing "5" gives 5.
    return r < 0 ? 0 : table_->item(r, WORKBENCH_POSITION)->text().toInt();
}

void workbench_window::set_alias() {
    const int position = current_position();
    if (position == 0)
        return;
    bool ok = false;
    // The range 0 to 65535 fits uint16_t, so the cast below keeps the value exactly.
    const int alias = QInputDialog::getInt(
        this, tr("Set alias"), tr("Station alias of slave %1:").arg(position), 0, 0, 65535, 1, &ok);
    if (ok)
        presenter_->set_alias(position, static_cast<uint16_t>(alias));
}

QString workbench_window::choose_backup(int position, const QString& title) {
    const std::vector<backup_entry> backups = presenter_->backups_of(position);
    // No backup shows a message and returns an empty string, which callers treat as a cancel.
    if (backups.empty()) {
        QMessageBox::information(this, title,
                                 tr("There is no backup of slave %1's identity and serial in %2.")
                                     .arg(position)
                                     .arg(QString::fromStdString(presenter_->backup_folder())));
        return QString();
    }
    QStringList names;
    for (const backup_entry& b : backups)
        names << QString::fromStdString(b.path);
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(this, title, tr("Backups, newest first:"), names, 0, false, &ok);
    // A cancelled choice also returns an empty string.
    return ok ? chosen : QString();
}

void workbench_window::restore() {
    const int position = current_position();
    if (position == 0)
        return;
    const QString chosen = choose_backup(position, tr("Restore a backup"));
    if (!chosen.isEmpty())
        presenter_->plan_restore(position, chosen.toStdString());
}

void workbench_window::inspect_slave() {
    const int position = current_position();
    if (position != 0)
        presenter_->inspect_slave(position);
}

void workbench_window::inspect_file() {
    const QString path = ask_open_file(tr("Inspect"), tr("SII images (*.bin *.hex);;All files (*)"),
                                       workbench_folder::inspect);
    if (!path.isEmpty())
        presenter_->inspect_file(path.toStdString());
}

void workbench_window::compare_with_file() {
    const int position = current_position();
    if (position == 0)
        return;
    const QString path =
        ask_open_file(tr("Compare slave %1 with").arg(position),
                      tr("SII images (*.bin *.hex);;All files (*)"), workbench_folder::inspect);
    if (!path.isEmpty())
        presenter_->compare_slave(position, path.toStdString());
}

void workbench_window::compare_with_backup() {
    const int position = current_position();
    if (position == 0)
        return;
    const QString chosen = choose_backup(position, tr("Compare with a backup"));
    if (!chosen.isEmpty())
        presenter_->compare_slave(position, chosen.toStdString());
}

void workbench_window::compare_files() {
    const QString left =
        ask_open_file(tr("Compare: the first file"), tr("SII images (*.bin *.hex);;All files (*)"),
                      workbench_folder::inspect);
    if (left.isEmpty())
        return;
    const QString right =
        ask_open_file(tr("Compare with: the second file"),
                      tr("SII images (*.bin *.hex);;All files (*)"), workbench_folder::inspect);
    if (!right.isEmpty())
        presenter_->compare_files(left.toStdString(), right.toStdString());
}

void workbench_window::save_log() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save log"),
        QString::fromStdString(presenter_->last_folder(workbench_folder::log)), QString(), nullptr,
        QFileDialog::DontUseNativeDialog);
    // The folder is remembered before saving, so it is kept even when the save fails.
    if (!path.isEmpty())
        presenter_->remember_folder(workbench_folder::log, path.toStdString());
    std::string error;
    if (!path.isEmpty() && !presenter_->save_log(path.toStdString(), error))
        QMessageBox::warning(this, tr("Save log"), QString::fromStdString(error));
}

void workbench_window::backup_settings() {
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Backups"),
                              tr("Back up every slave's EEPROM before it is written (into %1)?")
                                  .arg(QString::fromStdString(presenter_->backup_folder())),
                              QMessageBox::Yes | QMessageBox::No,
                              presenter_->backups_on() ? QMessageBox::Yes : QMessageBox::No);
    // Only Yes keeps backups on; No, or closing the box, turns them off.
    presenter_->set_backups_on(answer == QMessageBox::Yes);
}

void workbench_window::show_preview() {
    const workbench_preview* preview = presenter_->preview();
    if (!preview)
        return;
    // Each text from the presenter is HTML-escaped before it goes into the page.
    QString html =
        QStringLiteral("<h3>%1</h3>").arg(QString::fromStdString(preview->title).toHtmlEscaped());
    if (!preview->backups)
        html += tr("<p><b>Backups are turned off: nothing is backed up.</b></p>");
    for (const workbench_preview_slave& s : preview->slaves) {
        html += QStringLiteral("<p><b>Slave %1</b>: ").arg(s.position);
        // A refusal is shown in place of the word count or note; only a slave without one shows
        // how many words change, or else its note.
        if (!s.refusal.empty())
            html += tr("<span style='color:#b00'>refused: %1</span>")
                        .arg(QString::fromStdString(s.refusal).toHtmlEscaped());
        else if (s.writes)
            html += tr("%1 words change").arg(s.words);
        else
            html += QString::fromStdString(s.note).toHtmlEscaped();
        if (!s.meaning.empty()) {
            QStringList items;
            for (const std::string& m : s.meaning)
                items << QString::fromStdString(m).toHtmlEscaped();
            html += tr("<br>what changes: %1").arg(items.join(QStringLiteral(", ")));
        }
        if (!s.esi_device.empty())
            html +=
                tr("<br>ESI device: %1").arg(QString::fromStdString(s.esi_device).toHtmlEscaped());
        if (!s.backup_path.empty())
            html += tr("<br>backup: %1").arg(QString::fromStdString(s.backup_path).toHtmlEscaped());
        if (!s.overridden.empty())
            html += tr("<br><span style='color:#b00'>overridden: %1</span>")
                        .arg(QString::fromStdString(s.overridden).toHtmlEscaped());
        html += QStringLiteral("</p>");
    }
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Preview of the write"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QTextBrowser(&dialog);
    text->setHtml(html);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* write = nullptr;
    QPushButton* force = nullptr;
    // Write appears only when the preview has something to write, and then is the default for
    // Enter.
    if (preview->writes) {
        write = buttons->addButton(tr("&Write"), QDialogButtonBox::AcceptRole);
        write->setDefault(true);
        write->setAutoDefault(true);
    }
    // Write anyway appears only when something was refused and the presenter allows the refusals
    // to be overridden.
    if (preview->refused && preview->can_force)
        force = buttons->addButton(tr("Write &anyway..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    bool forced = false;
    if (force) {
        // The lambda captures the dialog and the flag by reference, which holds because exec()
        // below blocks until the dialog closes within this function.
        connect(force, &QPushButton::clicked, &dialog, [&] {
            if (QMessageBox::warning(&dialog, tr("Write anyway"),
                                     tr("The refusals above protect the slaves: an image of "
                                        "another device, a wrong checksum or an image larger than "
                                        "the EEPROM can leave a slave that no longer starts. "
                                        "Plan the write with them overridden?"),
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes) {
                forced = true;
                // The dialog is rejected after a forced choice, so forced is checked before the
                // result.
                dialog.reject();
            }
        });
    }
    layout->addWidget(buttons);
    dialog.resize(640, 420);
    if (write)
        write->setFocus();
    const int result = dialog.exec();
    // A forced close plans the write again with the refusals overridden, rather than confirming or
    // discarding it.
    if (forced) {
        presenter_->plan_again_forced();
        return;
    }
    // Write accepts; Cancel, Esc or the close box discard the preview.
    if (result == QDialog::Accepted)
        presenter_->confirm_write();
    else
        presenter_->discard_preview();
}

void workbench_window::show_inspection() {
    if (const workbench_inspection* i = presenter_->inspection())
        inspection_dialog(*i, this)->show();
}

void workbench_window::show_comparison() {
    if (const workbench_comparison* c = presenter_->comparison())
        comparison_dialog(*c, this)->show();
}

void workbench_window::show_alert() {
    // An empty alert shows nothing.
    if (!presenter_->alert().empty())
        QMessageBox::warning(this, tr("Quorvel Workbench"),
                             QString::fromStdString(presenter_->alert()));
}

void workbench_window::show_doctor() {
    const doctor_report* report = presenter_->doctor();
    if (!report)
        return;
    QString text;
    for (const doctor_check& c : report->checks) {
        // One line per check, with its advice indented on the next line.
        text += QStringLiteral("%1  %2: %3\n")
                    .arg(QString::fromUtf8(doctor_verdict_name(c.verdict)),
                         QString::fromStdString(c.name), QString::fromStdString(c.detail));
        if (!c.advice.empty())
            text += QStringLiteral("    %1\n").arg(QString::fromStdString(c.advice));
    }
    QMessageBox::information(this, tr("Check adapter"), text);
}

void workbench_window::closeEvent(QCloseEvent* event) {
    // The question is asked only while an operation runs; answering anything but Yes keeps the
    // window open.
    if (presenter_->busy() &&
        QMessageBox::question(this, tr("Quit"),
                              tr("%1 is running. Cancel it and quit? The result is logged "
                                 "before the window closes.")
                                  .arg(QString::fromStdString(presenter_->operation())),
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Cancel is sent even when idle, before waiting for the operation to end.
    presenter_->cancel();
    // The operation ends and its result is told before the adapter closes (a simulated
    // segment saves its EEPROMs then).
    while (presenter_->busy()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        presenter_->drain();
    }
    std::string error;
    // A failure to close the adapter goes only to standard error; the window closes anyway.
    if (!presenter_->close_adapter(error))
        std::fprintf(stderr, "quorvel-workbench: %s\n", error.c_str());
    event->accept();
}
