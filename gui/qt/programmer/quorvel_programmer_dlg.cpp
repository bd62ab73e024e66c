// The main window: template 102 laid out in dialog units of its font, and its two handlers.
#include "quorvel_programmer_dlg.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdio>
#include <string>

#include "adapter_list.h"
#include "app_icon.h"
#include "dialog_units.h"
#include "dlg_card.h"
#include "sim_backend.h"
#include "sim_setup.h"

CQuorvel_ProgrammerDlg::CQuorvel_ProgrammerDlg(QWidget* parent)
    : QDialog(parent), m_hIcon(application_icon()) {
    // Caption and modal frame only: no system menu, so no close, minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Quorvel Programmer"));
    setFont(dialog_template_font());
    const dialog_base_units base = dialog_base_units_from_font(font());
    setFixedSize(dialog_units_to_size(227, 303, base));

    // Template order, which is also the tab order.
    m_buttonExit = new QPushButton(QStringLiteral("Exit"), this);
    m_buttonExit->setObjectName(QStringLiteral("buttonExit"));
    m_buttonExit->setGeometry(dialog_units_to_rect(131, 255, 89, 41, base));

    m_buttonWrite = new QPushButton(QStringLiteral("Write EEprom"), this);
    m_buttonWrite->setObjectName(QStringLiteral("buttonWrite"));
    m_buttonWrite->setGeometry(dialog_units_to_rect(7, 256, 87, 40, base));
    m_buttonWrite->setDefault(true);

    m_editFile = new QLineEdit(this);
    m_editFile->setObjectName(QStringLiteral("editFile"));
    m_editFile->setGeometry(dialog_units_to_rect(7, 18, 159, 17, base));
    m_editFile->setReadOnly(true);

    m_buttonBrowse = new QPushButton(QStringLiteral("..."), this);
    m_buttonBrowse->setObjectName(QStringLiteral("buttonBrowse"));
    m_buttonBrowse->setGeometry(dialog_units_to_rect(171, 18, 47, 17, base));

    m_editLog = new QPlainTextEdit(this);
    m_editLog->setObjectName(QStringLiteral("editLog"));
    m_editLog->setGeometry(dialog_units_to_rect(7, 44, 213, 199, base));
    m_editLog->setReadOnly(true);
    // Read-only, yet its text can be selected and copied, with the mouse or the keyboard.
    m_editLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_editLog->setFocusPolicy(Qt::StrongFocus);
    m_editLog->setTabChangesFocus(true);
    m_editLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_labelFile = new QLabel(QStringLiteral("Bin File:"), this);
    m_labelFile->setObjectName(QStringLiteral("labelFile"));
    m_labelFile->setGeometry(dialog_units_to_rect(7, 7, 65, 10, base));
    m_labelFile->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // In the gap between the log box and the buttons; no tab stop, and shown only while a job
    // moves words.
    m_progressJob = new QProgressBar(this);
    m_progressJob->setObjectName(QStringLiteral("progressJob"));
    m_progressJob->setGeometry(dialog_units_to_rect(7, 245, 213, 8, base));
    m_progressJob->setFocusPolicy(Qt::NoFocus);
    m_progressJob->setTextVisible(true);
    m_progressJob->hide();

    QWidget::setTabOrder(m_buttonExit, m_buttonWrite);
    QWidget::setTabOrder(m_buttonWrite, m_editFile);
    QWidget::setTabOrder(m_editFile, m_buttonBrowse);
    QWidget::setTabOrder(m_buttonBrowse, m_editLog);

    m_logControl = std::make_unique<log_edit_control>(m_editLog, m_progressJob);

    connect(m_buttonExit, &QPushButton::clicked, this, &CQuorvel_ProgrammerDlg::reject);
    connect(m_buttonWrite, &QPushButton::clicked, this, &CQuorvel_ProgrammerDlg::OnWriteEeprom);
    connect(m_buttonBrowse, &QPushButton::clicked, this, &CQuorvel_ProgrammerDlg::OnBrowseFile);

    OnInitDialog();
}

CQuorvel_ProgrammerDlg::~CQuorvel_ProgrammerDlg() = default;

void CQuorvel_ProgrammerDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    // The first tab stop takes the focus when the window opens.
    m_buttonExit->setFocus(Qt::OtherFocusReason);
}

std::unique_ptr<QFileDialog> make_image_file_dialog(QWidget* owner) {
    auto dialog = std::make_unique<QFileDialog>(owner);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Binary Files (*.bin)"));
    dialog->setDefaultSuffix(QStringLiteral("bin"));
    return dialog;
}

QString CQuorvel_ProgrammerDlg::choose_file() {
    const std::unique_ptr<QFileDialog> dialog = make_image_file_dialog(this);
    if (dialog->exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void CQuorvel_ProgrammerDlg::OnBrowseFile() {
    if (m_jobRunning) {
        return;
    }
    const QString path = choose_file();
    take_back_focus();
    if (!path.isEmpty()) {
        m_editFile->setText(path);  // cancelled: the earlier path stays
    }
}

void CQuorvel_ProgrammerDlg::OnWriteEeprom() {
    if (m_jobRunning) {
        return;  // a press dispatched by the job's own pump: one job at a time
    }
    CDlgCard card(this);
    const int result = card.exec();
    take_back_focus();
    // Only a chosen line starts a job: Esc, the close box, or OK on an empty list choose nothing.
    if (result != QDialog::Accepted || !card.m_bChosen) {
        return;
    }

    // The dialog shows descriptions; the job needs the device name at the same position of a
    // fresh enumeration. If that enumeration has become shorter, the chosen adapter is gone.
    std::string adapter_name;
    bool found = false;
    {
        const adapter_list_ptr adapters(enumerate_adapters());
        int position = 0;
        for (const adapter_entry* entry = adapters.get(); entry != nullptr;
             entry = entry->next, ++position) {
            if (position == card.m_nSelected) {
                adapter_name = entry->name;
                found = true;
                break;
            }
        }
    }

    const QString path = m_editFile->text();
    if (path.isEmpty() || !found || adapter_name.empty()) {
        return;
    }
    const QByteArray file_path = QFile::encodeName(path);
    m_adapterInUse.clear();
    begin_job();
    programming_job(adapter_name.c_str(), file_path.constData(), *m_logControl);
    end_job();
    // Another program held the adapter: the log says it could not be opened, this says why.
    if (!m_adapterInUse.empty()) {
        QMessageBox::warning(this, QStringLiteral("Adapter in use"),
                             QString::fromStdString(m_adapterInUse));
    }
    // The job's log keeps its own texts for an adapter it cannot open; a simulated adapter with a
    // bad option is also named, with the options there are, and one that could not save its
    // EEPROMs when the job closed it says what was lost.
    std::string sim_error;
    if (sim_adapter_name(adapter_name) && sim_check_adapter_name(adapter_name, sim_error))
        sim_error = programming_job_close_error();
    if (!sim_error.empty()) {
        QMessageBox::warning(this, QStringLiteral("Simulated segment"),
                             QString::fromStdString(sim_error));
    }
}

void CQuorvel_ProgrammerDlg::programming_job(const char* adapter_name, const char* file_path,
                                             log_control& log) {
    job_outcome outcome;
    job_adapter_use adapter_use;
    adapter_use.program = "quorvel-programmer";
    run_programming_job(adapter_name, file_path, log, outcome, adapter_use);
    m_adapterInUse = adapter_use.in_use;
    if (!m_adapterInUse.empty())
        std::fprintf(stderr, "quorvel-programmer: %s\n", m_adapterInUse.c_str());
}

void CQuorvel_ProgrammerDlg::take_back_focus() {
    // Without a window manager nobody hands the keyboard back once a modal dialog has gone, and
    // a keyboard-only user would be stranded.
    activateWindow();
}

void CQuorvel_ProgrammerDlg::begin_job() {
    m_jobRunning = true;
    m_focusBeforeJob = focusWidget();
    m_buttonWrite->setEnabled(false);
    m_buttonBrowse->setEnabled(false);
    m_buttonExit->setEnabled(false);
    m_progressJob->reset();  // shown by the log control once the write stage starts
}

void CQuorvel_ProgrammerDlg::end_job() {
    m_progressJob->hide();
    m_buttonWrite->setEnabled(true);
    m_buttonBrowse->setEnabled(true);
    m_buttonExit->setEnabled(true);
    m_jobRunning = false;
    // Disabling the pressed button moved the focus away; give it back.
    if (m_focusBeforeJob != nullptr) {
        m_focusBeforeJob->setFocus(Qt::OtherFocusReason);
    }
    m_focusBeforeJob = nullptr;
}

void CQuorvel_ProgrammerDlg::reject() {
    if (m_jobRunning) {
        return;
    }
    QDialog::reject();
}

void CQuorvel_ProgrammerDlg::closeEvent(QCloseEvent* event) {
    if (m_jobRunning) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
