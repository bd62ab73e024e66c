// The workbench's Qt window: lays out the controls, forwards commands to the presenter and draws
// its state. It decides nothing.
#pragma once

#include <QMainWindow>
#include <memory>

#include "workbench_presenter.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class workbench_window final : public QMainWindow {
    Q_OBJECT
  public:
    // `simulated_adapter` ("sim..." or empty) is listed first; `adapter` (or empty) is chosen
    // and scanned at once.
    workbench_window(workbench_settings& settings, const std::string& simulated_adapter,
                     const std::string& adapter);
    ~workbench_window() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menus();
    void changed(workbench_change change);
    void draw_rows();
    void draw_progress();
    void draw_busy();
    void show_preview();
    void show_inspection();
    void show_comparison();
    void show_alert();
    void show_doctor();
    QString ask_open_file(const QString& title, const QString& filter, workbench_folder kind);
    QString choose_backup(int position, const QString& title);
    bool choose_adapter();

    void scan();
    void read_files();
    void verify();
    void program_file();
    void program_esi();
    void load_catalogue();
    void add_esi_folder();
    void backup_folder();
    void set_alias();
    void restore();
    void inspect_slave();
    void inspect_file();
    void compare_with_file();
    void compare_with_backup();
    void compare_files();
    void save_log();
    void backup_settings();
    int current_position() const;

    std::unique_ptr<workbench_presenter> presenter_;
    QComboBox* adapters_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QProgressBar* overall_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
    size_t log_shown_ = 0;
    bool focus_table_after_scan_ = false;
};
