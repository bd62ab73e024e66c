// The main window: pick the image file, start the programming job, read its log.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <memory>
#include <string>

#include "log_edit_control.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class CQuorvel_ProgrammerDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CQuorvel_ProgrammerDlg(QWidget* parent = nullptr);
    ~CQuorvel_ProgrammerDlg() override;

    QIcon m_hIcon;                          // the application icon (resource 128)
    QPushButton* m_buttonExit = nullptr;    // control 2: the cancel command
    QPushButton* m_buttonWrite = nullptr;   // control 1000: the default push button
    QLineEdit* m_editFile = nullptr;        // control 1001: the image file path, read-only
    QPushButton* m_buttonBrowse = nullptr;  // control 1002: "..."
    QPlainTextEdit* m_editLog = nullptr;    // control 1003: the log, handed to the job
    QLabel* m_labelFile = nullptr;          // the "Bin File:" label
    QProgressBar* m_progressJob = nullptr;  // the running stage's bytes; shown only during a job

    bool job_running() const { return m_jobRunning; }

  public slots:
    void OnWriteEeprom();
    void OnBrowseFile();
    // Exit and Esc: ends the window, except while a job runs.
    void reject() override;

  protected:
    // The open-file dialog; the chosen file's full path, or an empty text when cancelled.
    virtual QString choose_file();
    // Runs the programming job; tests substitute their own.
    virtual void programming_job(const char* adapter_name, const char* file_path, log_control& log);

    // A close request from the window manager acts like Exit, and is ignored during a job.
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnInitDialog();
    void take_back_focus();
    void begin_job();
    void end_job();

    std::unique_ptr<log_edit_control> m_logControl;
    bool m_jobRunning = false;
    // The last job's sentence naming the program that held its adapter; empty when none did.
    std::string m_adapterInUse;
    QPointer<QWidget> m_focusBeforeJob;
};

// The open-file dialog of "...": existing *.bin files only, default suffix "bin".
std::unique_ptr<QFileDialog> make_image_file_dialog(QWidget* owner);
