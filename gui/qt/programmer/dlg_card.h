// "Select Network Interface": the modal dialog that lists the adapters and gives back the
// position of the chosen line.
#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

class CDlgCard : public QDialog {
    Q_OBJECT
  public:
    explicit CDlgCard(QWidget* owner = nullptr);

    // Position, from 0, of the chosen line; set only when a line is chosen (OK or double-click).
    int m_nSelected = 0;
    // True once OK or a double-click chose a line; false when the dialog ended otherwise (Esc,
    // close box, or OK on an empty list), in which case no adapter was chosen.
    bool m_bChosen = false;

    QListWidget* m_listAdapters = nullptr;  // control 1050
    QPushButton* m_buttonOk = nullptr;      // control 1 (IDOK)

  public slots:
    // A click on "OK" or a double-click on a line.
    void OnChooseAdapter();

  protected:
    void OnInitDialog();

  private:
    // Keeps the line with the focus frame selected, so that OK and Enter choose what is marked.
    void select_marked_line();
};
