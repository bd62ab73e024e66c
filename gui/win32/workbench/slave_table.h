// The slave table: a report-style list view with one row per scanned slave, its columns, and the
// running operation's progress drawn as a bar in each row's Progress cell.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <vector>

#include "workbench_presenter.h"

class slave_table {
  public:
    // Creates the list view as child `id` of `parent`.
    slave_table(HWND parent, int id, HINSTANCE instance);
    HWND handle() const { return list_; }

    // Rows, texts and selection as the presenter holds them. Selection notifications that this
    // causes are not the user's: changing() says so meanwhile.
    void draw_rows(const std::vector<workbench_row>& rows);
    // The Progress cells of the active rows.
    void draw_progress(const std::vector<workbench_row>& rows);
    bool changing() const { return changing_; }
    // Column widths for the current font and DPI.
    void fit_columns(UINT dpi);
    // The last column (Result) takes the width the others leave.
    void stretch_last_column();

    // The slave position of a row (its item's data); 0 for none.
    int position_of(int item) const;
    // The focused row's slave, else the first selected one; 0 when there is neither.
    int current_position() const;
    // Puts the keyboard focus on the table, on its first row, without changing the selection.
    void focus_first_row();

    // NM_CUSTOMDRAW from the list view: the progress bar in the Progress cell.
    LRESULT custom_draw(NMLVCUSTOMDRAW& draw, const std::vector<workbench_row>& rows) const;

  private:
    HWND list_ = nullptr;
    bool changing_ = false;
    int result_width_ = 0;  // what the Result column's texts need
};
